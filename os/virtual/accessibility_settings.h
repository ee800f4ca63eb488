#pragma once
// The Privacy & Security > Accessibility list of the virtual desktop.

#include <mutex>

namespace os::virtual_desktop {

class AccessibilitySettings {
 public:
  void set_trusted(bool trusted);
  bool trusted() const;
  // How often the program asked the system to show the grant dialog.
  int prompt_count() const;
  // Whether the system hands out its system-wide element (it always does on
  // a healthy system).
  void set_system_wide_element_available(bool available);
  bool system_wide_element_available() const;

  void reset();
  void record_prompt();

 private:
  mutable std::mutex mutex_;
  bool trusted_ = true;
  int prompts_ = 0;
  bool system_wide_available_ = true;
};

}  // namespace os::virtual_desktop
