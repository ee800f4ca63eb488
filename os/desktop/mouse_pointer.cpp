/*
 * Keeps the virtual desktop's pointer position behind a mutex, and answers os::mouse::location
 * from the shared desktop.
 */
#include "os/desktop/mouse_pointer.h"

#include "os/desktop.h"
#include "os/mouse.h"

namespace os::desktop {

void MousePointer::move_to(Point location) {
  std::lock_guard<std::mutex> guard(mutex_);
  location_ = location;
}

Point MousePointer::location() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return location_;
}

// (720, 450) is the middle of the 1440 by 900 screen that a reset screen list holds.
void MousePointer::reset() { move_to(Point{720, 450}); }

}  // namespace os::desktop

namespace os::mouse {

Point location() { return Desktop::instance().mouse().location(); }

}  // namespace os::mouse
