#pragma once
// The virtual desktop's mouse pointer: where it is. A fresh desktop has it
// in the middle of the default screen.

#include <mutex>

#include "os/geometry.h"

namespace os::desktop {

class MousePointer {
 public:
  void move_to(Point location);
  Point location() const;

  void reset();

 private:
  mutable std::mutex mutex_;
  Point location_{720, 450};
};

}  // namespace os::desktop
