#pragma once
// The connected screens: each one's frame, the part of it windows may use
// (without the menu bar and the Dock) and the identifier the display keeps
// while it stays connected.

#include <cstdint>
#include <optional>
#include <vector>

#include "os/geometry.h"

namespace os {

using ScreenId = std::uint32_t;

struct Screen {
  ScreenId id = 0;
  Rect frame;
  Rect visible_frame;
  friend bool operator==(const Screen&, const Screen&) = default;
};

namespace screen {

// Every connected screen, the main screen (the one with the menu bar) first.
std::vector<Screen> all();
std::optional<Screen> main();
// The screen whose frame holds `point`.
std::optional<Screen> containing(Point point);
// The screen under the mouse pointer.
std::optional<Screen> under_mouse();

}  // namespace screen
}  // namespace os
