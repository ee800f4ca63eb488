/*
 * Answers screen queries from the virtual desktop's screen list and takes the first screen as the
 * main one.
 */
#include "os/screen.h"

#include "os/virtual/desktop.h"

namespace os::screen {

std::vector<Screen> all() { return Desktop::instance().screens().screens(); }

std::optional<Screen> main() {
  auto screens = all();
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

std::optional<Screen> containing(Point point) {
  // Screens are tried in list order, so where frames overlap the earlier screen wins.
  for (const auto& candidate : all()) {
    if (candidate.frame.contains(point)) return candidate;
  }
  return std::nullopt;
}

std::optional<Screen> under_mouse() { return containing(mouse::location()); }

}  // namespace os::screen
