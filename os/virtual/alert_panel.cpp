/*
 * Answers modal alerts from a queue of scripted button titles, one title per alert, and records
 * every alert with the title that answered it. The queue and the record share one mutex.
 */
#include "os/virtual/alert_panel.h"

#include <algorithm>


namespace os::virtual_desktop {

void AlertPanel::answer_next_with(const std::string& button) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.push_back(button);
}

std::vector<AlertRecord> AlertPanel::shown() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return shown_;
}

void AlertPanel::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.clear();
  shown_.clear();
}

long AlertPanel::run_modal(const AlertDescription& description) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto& buttons = description.buttons;
  size_t index = 0;
  if (!answers_.empty()) {
    // A scripted title that matches none of the alert's buttons is still used up, and the index
    // stays 0, which is the default button.
    const auto found = std::find(buttons.begin(), buttons.end(), answers_.front());
    if (found != buttons.end()) index = static_cast<size_t>(found - buttons.begin());
    answers_.pop_front();
  }
  // An alert with no buttons is recorded with an empty pressed title, but it still returns the
  // first-button code.
  shown_.push_back({description, index < buttons.size() ? buttons[index] : std::string()});
  // For example, with buttons {"OK", "Cancel"} and the scripted answer "Cancel", index is 1, so
  // the result is kAlertFirstButtonReturn + 1.
  return kAlertFirstButtonReturn + static_cast<long>(index);
}

}  // namespace os::virtual_desktop
