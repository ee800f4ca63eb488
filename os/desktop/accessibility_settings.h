#pragma once
// The Privacy & Security > Accessibility list of the virtual desktop.

#include <mutex>

namespace os::desktop {

class AccessibilitySettings {
 public:
  void set_trusted(bool trusted);
  bool trusted() const;
  // How often the program asked the system to show the grant dialog.
  int prompt_count() const;

  void reset();
  void record_prompt();

 private:
  mutable std::mutex mutex_;
  bool trusted_ = true;
  int prompts_ = 0;
};

}  // namespace os::desktop
