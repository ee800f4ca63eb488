/*
 * Tracks one mouse gesture at a time: a press records its position and whether it hit the overlay,
 * drags that began outside it mark movement, and the release classifies the gesture and clears the
 * state. A drag from outside completes a selection and bumps the epoch. A release that did not
 * move inside the overlay can count as a click outside the expanded, idle overlay.
 */
#include "desktop/overlay_selection_monitor.h"

#include <cstdlib>

namespace zunt::mac {
namespace {

constexpr int64_t kDragThreshold = 11;

}  // namespace

void OverlaySelectionMonitor::on_mouse_down(int32_t x, int32_t y, bool in_overlay) {
  press_x_ = x;
  press_y_ = y;
  pressed_ = true;
  dragged_ = false;
  press_in_overlay_ = in_overlay;
}

void OverlaySelectionMonitor::on_mouse_dragged(int32_t x, int32_t y, bool button_down) {
  if (!pressed_ || !button_down || press_in_overlay_) return;
  // Differences in 64 bits: screen coordinates far apart must not overflow.
  const int64_t dx = std::llabs(static_cast<int64_t>(x) - press_x_);
  const int64_t dy = std::llabs(static_cast<int64_t>(y) - press_y_);
  if (dx >= kDragThreshold || dy >= kDragThreshold) dragged_ = true;
}

OverlaySelectionMonitor::MouseUpResult OverlaySelectionMonitor::on_mouse_up(int32_t, int32_t,
                                                                            bool release_in_overlay,
                                                                            bool overlay_expanded,
                                                                            bool overlay_busy) {
  // A release with no recorded press is judged by the release alone.
  if (!pressed_) {
    const bool outside = overlay_expanded && !release_in_overlay && !overlay_busy;
    return {false, outside, 0};
  }
  if (!press_in_overlay_ && dragged_) {
    ++selection_epoch_;
    reset_gesture_state();
    return {true, false, selection_epoch_};
  }
  const bool moved_inside = press_in_overlay_ && dragged_;
  reset_gesture_state();
  // Example: press outside, a 5-point move, release outside the expanded idle overlay: below the
  // threshold, so no drag, and it counts as a click outside.
  if (moved_inside || !overlay_expanded || release_in_overlay || overlay_busy) return {false, false, 0};
  return {false, true, 0};
}

void OverlaySelectionMonitor::reset_gesture_state() {
  pressed_ = false;
  dragged_ = false;
  press_in_overlay_ = false;
}

}  // namespace zunt::mac
