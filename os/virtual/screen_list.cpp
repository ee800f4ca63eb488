/*
 * Holds the screen arrangement under a mutex and restores the single default screen on
 * construction and on reset.
 */
#include "os/virtual/screen_list.h"

#include "os/mouse.h"

namespace os::virtual_desktop {

ScreenList::ScreenList() { reset(); }

std::vector<Screen> ScreenList::screens() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return screens_;
}

void ScreenList::set_screens(std::vector<Screen> screens) {
  std::lock_guard<std::mutex> guard(mutex_);
  screens_ = std::move(screens);
}

Screen ScreenList::with_menu_bar(ScreenId id, const Rect& frame) {
  constexpr double kMenuBarHeight = 25;
  // The origin is kept and the height is cut by 25, so a 1440 x 900 frame gets a 1440 x 875
  // visible frame.
  return Screen{id, frame, Rect{frame.x, frame.y, frame.width, frame.height - kMenuBarHeight}};
}

void ScreenList::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  screens_ = {with_menu_bar(1, Rect{0, 0, 1440, 900})};
}

}  // namespace os::virtual_desktop
