#pragma once
// The virtual desktop's modal alerts: what the program showed and which
// button answered it. A script says in advance which buttons to press, in
// order; an alert with no scripted answer is answered with its default
// (first) button, as pressing Return would.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "os/alert.h"

namespace os::virtual_desktop {

struct AlertRecord {
  AlertDescription description;
  std::string pressed;  // the button that answered it
};

class AlertPanel {
 public:
  // The next alert is answered with the button titled `button` (the
  // default button when it has none of that title).
  void answer_next_with(const std::string& button);
  std::vector<AlertRecord> shown() const;

  void reset();
  long run_modal(const AlertDescription& description);

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<AlertRecord> shown_;
};

}  // namespace os::virtual_desktop
