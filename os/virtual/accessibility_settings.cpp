/*
 * Holds the virtual desktop's accessibility state: whether the program is trusted, how many grant
 * prompts it triggered, and whether the system-wide element is handed out. Every read and write
 * takes the same mutex, so test threads and program threads may call in any order.
 */
#include "os/virtual/accessibility_settings.h"

#include "os/accessibility.h"

namespace os::virtual_desktop {

void AccessibilitySettings::set_trusted(bool trusted) {
  std::lock_guard<std::mutex> guard(mutex_);
  trusted_ = trusted;
}

bool AccessibilitySettings::trusted() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return trusted_;
}

int AccessibilitySettings::prompt_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return prompts_;
}

void AccessibilitySettings::record_prompt() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++prompts_;
}

void AccessibilitySettings::set_system_wide_element_available(bool available) {
  std::lock_guard<std::mutex> guard(mutex_);
  system_wide_available_ = available;
}

bool AccessibilitySettings::system_wide_element_available() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return system_wide_available_;
}

// Restores the same values the member initializers give: trusted, no prompts, system-wide element
// available.
void AccessibilitySettings::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  trusted_ = true;
  prompts_ = 0;
  system_wide_available_ = true;
}

}  // namespace os::virtual_desktop
