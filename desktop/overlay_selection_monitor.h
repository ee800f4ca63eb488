#pragma once
// Tells apart what a mouse-up outside the overlay meant, from the gestures
// the controller forwards from its global mouse monitors: a text-selection
// drag elsewhere has just finished, the user clicked outside the expanded
// overlay, or neither. Main thread only; no platform state.

#include <cstdint>

namespace zunt::mac {

class OverlaySelectionMonitor {
 public:
  struct MouseUpResult {
    bool selection_completed = false;
    bool released_outside = false;
    uint64_t epoch = 0;  // the new selection epoch when a selection completed, else 0
  };

  // Screen coordinates in whole points; `in_overlay`: inside the overlay
  // window's current hit region.
  void on_mouse_down(int32_t x, int32_t y, bool in_overlay);
  // Counts as a drag once the pointer is 11 points or more away from the
  // press on either axis, while the primary button is down and the press
  // began outside the overlay.
  void on_mouse_dragged(int32_t x, int32_t y, bool button_down);
  // Ends the gesture. `overlay_busy`: the overlay shows a dictation or
  // speech-playback state. The position is not used.
  MouseUpResult on_mouse_up(int32_t x, int32_t y, bool release_in_overlay, bool overlay_expanded,
                            bool overlay_busy);
  void reset_gesture_state();
  // Completed selection drags so far; only grows.
  uint64_t selection_epoch() const { return selection_epoch_; }

 private:
  int32_t press_x_ = 0;
  int32_t press_y_ = 0;
  bool pressed_ = false;
  bool dragged_ = false;
  bool press_in_overlay_ = false;
  uint64_t selection_epoch_ = 0;
};

}  // namespace zunt::mac
