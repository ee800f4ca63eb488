/*
 * Keeps the virtual desktop's list of screens, which starts as one 1440 by 900 screen, and answers
 * the os::screen queries. Each query works on a copy taken under the lock, so no lock is held
 * while callers look at the screens.
 */
#include "os/desktop/screen_list.h"

#include "os/desktop.h"
#include "os/mouse.h"

namespace os::desktop {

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
  // Only the height loses the menu bar; the origin stays. A 1440 by 900 frame gets a visible frame
  // of 1440 by 875.
  return Screen{id, frame, Rect{frame.x, frame.y, frame.width, frame.height - kMenuBarHeight}};
}

void ScreenList::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  screens_ = {with_menu_bar(1, Rect{0, 0, 1440, 900})};
}

}  // namespace os::desktop

namespace os::screen {

std::vector<Screen> all() { return Desktop::instance().screens().screens(); }

// The first screen in the list counts as the main one; an empty list gives none.
std::optional<Screen> main() {
  auto screens = all();
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

std::optional<Screen> containing(Point point) {
  // The first screen in list order whose frame holds the point wins.
  for (const auto& candidate : all()) {
    if (candidate.frame.contains(point)) return candidate;
  }
  return std::nullopt;
}

// nullopt when the pointer lies on no screen.
std::optional<Screen> under_mouse() { return containing(mouse::location()); }

}  // namespace os::screen
