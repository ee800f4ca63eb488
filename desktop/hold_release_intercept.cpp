/*
 * Stateless predicates over the recording mode and event facts; only hold mode can enable,
 * activate or lead to suppression of the hotkey-release intercept.
 */
#include "desktop/hold_release_intercept.h"

namespace zunt::mac {

bool should_enable_hold_release_intercept(SttRecordingMode mode) { return mode == SttRecordingMode::hold; }

bool should_activate_hold_release_intercept(SttRecordingMode mode, bool started) {
  return mode == SttRecordingMode::hold && started;
}

bool should_suppress_hold_release_event(bool intercept_enabled, bool hold_recording_active, bool is_release,
                                        bool action_pressed, bool key_relevant) {
  return intercept_enabled && hold_recording_active && is_release && action_pressed && key_relevant;
}

}  // namespace zunt::mac
