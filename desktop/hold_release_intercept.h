#pragma once
// When the release of the dictation hotkey is swallowed in hold mode. Shared
// by the controller's hotkey dispatch (which sets the hotkey manager's two
// hold flags) and the hotkey manager's event tap (which asks the last one).

#include "desktop/app_controller_support.h"

namespace zunt::mac {

// The dictation key works in hold mode: its release may be intercepted.
bool should_enable_hold_release_intercept(SttRecordingMode mode);
// A hold-mode dictation has started (`started`: the start succeeded while
// the key is still held): its release is intercepted. Always false in
// toggle mode.
bool should_activate_hold_release_intercept(SttRecordingMode mode, bool started);
// The tap removes this event from the stream only when all five hold.
bool should_suppress_hold_release_event(bool intercept_enabled, bool hold_recording_active, bool is_release,
                                        bool action_pressed, bool key_relevant);

}  // namespace zunt::mac
