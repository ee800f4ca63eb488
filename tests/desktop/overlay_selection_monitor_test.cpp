/*
 * Tests OverlaySelectionMonitor, which classifies one mouse gesture (down, optional drags, up)
 * into a completed text selection, a release outside the overlay, or neither. Each completed
 * selection bumps an epoch that mouse-up returns and selection_epoch() exposes. The parameterised
 * cases probe the drag threshold, the overlay's state at release and extreme coordinates; three
 * further tests cover a mouse-up without a press, reset_gesture_state and a drag that returns near
 * its start.
 */
#include "desktop/overlay_selection_monitor.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using zunt::mac::OverlaySelectionMonitor;

// One gesture and its expected outcome. The fields before selection_completed are the inputs,
// passed in the order the monitor's calls take them.
struct Gesture {
  const char* name;
  bool press_in_overlay;
  std::optional<std::pair<int32_t, int32_t>> drag_to;  // from a press at (100, 100)
  bool button_down;
  bool release_in_overlay;
  bool overlay_expanded;
  bool overlay_busy;
  bool selection_completed;
  bool released_outside;
};

class OverlayGesture : public ::testing::TestWithParam<Gesture> {};

TEST_P(OverlayGesture, MouseUpTellsWhatHappened) {
  const auto& g = GetParam();
  OverlaySelectionMonitor monitor;
  monitor.on_mouse_down(100, 100, g.press_in_overlay);
  if (g.drag_to) monitor.on_mouse_dragged(g.drag_to->first, g.drag_to->second, g.button_down);
  const auto result = monitor.on_mouse_up(0, 0, g.release_in_overlay, g.overlay_expanded, g.overlay_busy);
  EXPECT_EQ(result.selection_completed, g.selection_completed);
  EXPECT_EQ(result.released_outside, g.released_outside);
  // The epoch is 1 only when this single gesture completed a selection.
  EXPECT_EQ(result.epoch, g.selection_completed ? 1u : 0u);
  EXPECT_EQ(monitor.selection_epoch(), g.selection_completed ? 1u : 0u);
}

using P = std::pair<int32_t, int32_t>;
// Worked numbers from the press at (100, 100): a drag to (110, 100) stays a click, while (111,
// 100) or (100, 89) count as selections. released_outside needs a press outside the overlay, no
// selection, an expanded overlay that is not busy, and a release outside. A press inside the
// overlay yields neither outcome even after a long drag. A drag to INT32_MIN must still register
// as a selection.
INSTANTIATE_TEST_SUITE_P(
    Gestures, OverlayGesture,
    ::testing::Values(
        Gesture{"ShortDragIsAClickOutside", false, P{110, 100}, true, false, true, false, false, true},
        Gesture{"ElevenRightIsASelection", false, P{111, 100}, true, false, true, false, true, false},
        Gesture{"ElevenUpIsASelection", false, P{100, 89}, true, false, true, false, true, false},
        Gesture{"DragWithoutButtonIsNoSelection", false, P{200, 100}, false, false, true, false, false, true},
        Gesture{"LongDragFromInsideTheOverlay", true, P{300, 300}, true, false, false, false, false, false},
        Gesture{"ClickOutsideWhileCollapsed", false, std::nullopt, true, false, false, false, false, false},
        Gesture{"ClickOutsideWhileBusy", false, std::nullopt, true, false, true, true, false, false},
        Gesture{"ReleaseInsideTheOverlay", false, std::nullopt, true, true, true, false, false, false},
        Gesture{"FarCoordinatesDoNotOverflow", false, P{INT32_MIN, 100}, true, false, true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no press, released_outside depends only on the overlay being expanded and not busy.
TEST(OverlaySelectionMonitor, MouseUpWithoutPress) {
  OverlaySelectionMonitor monitor;
  auto collapsed = monitor.on_mouse_up(5, 5, false, false, false);
  EXPECT_FALSE(collapsed.selection_completed);
  EXPECT_FALSE(collapsed.released_outside);
  auto expanded = monitor.on_mouse_up(5, 5, false, true, false);
  EXPECT_TRUE(expanded.released_outside);
  EXPECT_FALSE(monitor.on_mouse_up(5, 5, false, true, true).released_outside);
}

// The epoch rises by one per completed selection. reset_gesture_state drops the pending gesture
// but keeps the count.
TEST(OverlaySelectionMonitor, EpochCountsSelectionsAndSurvivesReset) {
  OverlaySelectionMonitor monitor;
  for (uint64_t i = 1; i <= 3; ++i) {
    monitor.on_mouse_down(0, 0, false);
    monitor.on_mouse_dragged(50, 0, true);
    EXPECT_EQ(monitor.on_mouse_up(50, 0, false, false, false).epoch, i);
  }
  monitor.on_mouse_down(0, 0, false);
  monitor.on_mouse_dragged(50, 0, true);
  monitor.reset_gesture_state();
  // The gesture is gone: this mouse-up has no press behind it.
  EXPECT_FALSE(monitor.on_mouse_up(50, 0, false, false, false).selection_completed);
  EXPECT_EQ(monitor.selection_epoch(), 3u);
}

// The first drag past the threshold marks the gesture, and coming back near the press point does
// not undo it.
TEST(OverlaySelectionMonitor, DragStaysSetUntilTheGestureEnds) {
  OverlaySelectionMonitor monitor;
  monitor.on_mouse_down(100, 100, false);
  monitor.on_mouse_dragged(120, 100, true);
  monitor.on_mouse_dragged(101, 100, true);  // back near the press point
  EXPECT_TRUE(monitor.on_mouse_up(101, 100, false, true, false).selection_completed);
}

}  // namespace
