/*
 * Answers save panels from a first-in, first-out queue of scripted answers and records each panel
 * shown, together with its outcome.
 */
#include "os/virtual/save_panel_device.h"

namespace os::virtual_desktop {

void SavePanelDevice::save_next_to(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.emplace_back(path);
}

void SavePanelDevice::cancel_next() {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.emplace_back(std::nullopt);
}

std::vector<SavePanelRecord> SavePanelDevice::shown() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return shown_;
}

// Drops both the unused answers and the record.
void SavePanelDevice::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.clear();
  shown_.clear();
}

std::optional<std::filesystem::path> SavePanelDevice::run_modal(const SavePanelRequest& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::optional<std::filesystem::path> chosen;
  // An empty queue leaves `chosen` as nullopt, so a panel with no scripted answer counts as
  // cancelled, just as a nullopt queued by cancel_next does.
  if (!answers_.empty()) {
    chosen = answers_.front();
    answers_.pop_front();
  }
  shown_.push_back({request, chosen});
  return chosen;
}

}  // namespace os::virtual_desktop
