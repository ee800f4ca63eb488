#pragma once
// Modal alerts: a title, an informative text and up to a few buttons; the
// answer is the button the user pressed. Main thread only.

#include <string>
#include <vector>

namespace os {

enum class AlertStyle { warning, informational, critical };

struct AlertDescription {
  std::string title;
  std::string text;
  AlertStyle style = AlertStyle::warning;
  std::vector<std::string> buttons;  // the first is the default button
};

// The answer for the first button; the second is one more, and so on.
constexpr long kAlertFirstButtonReturn = 1000;
constexpr long kAlertSecondButtonReturn = 1001;

namespace alert {

// Shows the alert and waits until it is answered.
long run_modal(const AlertDescription& description);

}  // namespace alert
}  // namespace os
