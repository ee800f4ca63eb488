#pragma once
// The virtual desktop's save panels: what the program proposed and how each
// panel was answered. A script says in advance where the next panels save,
// in order; a panel with no scripted answer is cancelled, as pressing
// Escape would.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "os/save_panel.h"

namespace os::virtual_desktop {

struct SavePanelRecord {
  SavePanelRequest request;
  std::optional<std::filesystem::path> chosen;  // nullopt: cancelled
};

class SavePanelDevice {
 public:
  // The next panel is answered with OK and `path`.
  void save_next_to(const std::filesystem::path& path);
  // The next panel is cancelled.
  void cancel_next();
  std::vector<SavePanelRecord> shown() const;

  void reset();
  std::optional<std::filesystem::path> run_modal(const SavePanelRequest& request);

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<SavePanelRecord> shown_;
};

}  // namespace os::virtual_desktop
