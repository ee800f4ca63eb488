#pragma once
// Native windows: created, shown, hidden and closed by their owner on the
// main thread. A handle of 0 is no window.

#include <cstdint>
#include <string>

namespace os {

using WindowId = std::uint64_t;

struct WindowDescription {
  std::string title;
  int width = 0;
  int height = 0;
  bool panel = false;          // a non-activating floating panel
  bool titled = true;
  bool resizable = true;
  bool transparent = false;
  int level = 0;               // 0 normal; higher floats above
};

namespace window {

WindowId create(const WindowDescription& description);
void destroy(WindowId id);
// Brings the window in front and makes it visible.
void show(WindowId id);
void hide(WindowId id);
bool is_visible(WindowId id);

}  // namespace window
}  // namespace os
