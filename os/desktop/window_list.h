#pragma once
// The windows of the virtual desktop: what the program created and how it
// showed them.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/window.h"

namespace os::desktop {

struct WindowRecord {
  WindowId id = 0;
  WindowDescription description;
  bool visible = false;
  int show_count = 0;  // how often it was brought in front
};

class WindowList {
 public:
  std::vector<WindowRecord> windows() const;
  // The first open window with this title.
  std::optional<WindowRecord> find(const std::string& title) const;

  void reset();
  WindowId create(const WindowDescription& description);
  void destroy(WindowId id);
  void set_visible(WindowId id, bool visible);
  bool visible(WindowId id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<WindowRecord> windows_;
  WindowId next_id_ = 1;
};

}  // namespace os::desktop
