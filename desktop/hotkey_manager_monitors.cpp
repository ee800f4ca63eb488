// Starting and stopping: the key monitors, the session event tap, and the
// tap's handling of the hold-to-talk release.

#include "desktop/hold_release_intercept.h"
#include "desktop/hotkey_keys.h"
#include "desktop/hotkey_manager.h"
#include "os/accessibility.h"
#include "os/system_log.h"

namespace zunt::mac {

using namespace hotkey_detail;
namespace kb = os::keyboard;

namespace {

// Monitors hand the device-independent flags on; the low 16 bits only say
// which physical key holds a modifier.
constexpr uint64_t kDeviceIndependent = ~kb::flag::device_dependent_mask;

}  // namespace

void HotkeyManager::start() {
  // Either key-down monitor being set means the manager has started.
  if (global_key_down_monitor_ != 0 || local_key_down_monitor_ != 0) return;

  const uint64_t key_down = kb::event_mask_bit(kb::EventType::key_down);
  const uint64_t key_up = kb::event_mask_bit(kb::EventType::key_up);
  const uint64_t flags_changed = kb::event_mask_bit(kb::EventType::flags_changed);
  // Global and local monitors of each event kind call the same handler with the same masked flags,
  // so matching sees one event stream.
  global_key_down_monitor_ = kb::add_global_monitor(
      key_down, [this](const kb::KeyEvent& e) { handle_key_event(e.key_code, e.flags & kDeviceIndependent); });
  local_key_down_monitor_ = kb::add_local_monitor(key_down, [this](const kb::KeyEvent& e) {
    handle_key_event(e.key_code, e.flags & kDeviceIndependent);
    return true;
  });
  global_key_up_monitor_ =
      kb::add_global_monitor(key_up, [this](const kb::KeyEvent& e) { handle_key_up_event(e.key_code); });
  local_key_up_monitor_ = kb::add_local_monitor(key_up, [this](const kb::KeyEvent& e) {
    handle_key_up_event(e.key_code);
    return true;
  });
  global_flags_monitor_ = kb::add_global_monitor(
      flags_changed, [this](const kb::KeyEvent& e) { handle_flags_changed(e.key_code, e.flags & kDeviceIndependent); });
  local_flags_monitor_ = kb::add_local_monitor(flags_changed, [this](const kb::KeyEvent& e) {
    handle_flags_changed(e.key_code, e.flags & kDeviceIndependent);
    return true;
  });

  // Without trust no tap is installed: releases are still reported through the monitors but cannot
  // be removed from the stream.
  if (os::accessibility::is_process_trusted()) {
    install_event_tap();
  } else {
    os::system_log("[HotkeyManager] Accessibility not granted; event tap disabled");
  }
  os::system_log(
      "[HotkeyManager] Global and local key monitors installed (key-down + key-up + flagsChanged). Note: "
      "global monitor requires Accessibility permission to receive events from other apps.");
}

void HotkeyManager::install_event_tap() {
  // Key-ups and modifier changes only: the tap exists to swallow releases.
  const uint64_t mask =
      kb::event_mask_bit(kb::EventType::key_up) | kb::event_mask_bit(kb::EventType::flags_changed);
  const kb::EventTapId tap =
      kb::create_event_tap(mask, [this](kb::EventType type, const kb::KeyEvent& event) { return on_event_tap(type, event); });
  // A zero id means the tap could not be created.
  if (tap == 0) {
    os::system_log("[HotkeyManager] Event tap unavailable; falling back to NSEvent monitors");
    return;
  }
  if (!kb::add_event_tap_to_main_loop(tap)) {
    // Removed on failure so no tap is left behind; event_tap_ stays 0 and the tap counts as
    // inactive.
    kb::remove_event_tap(tap);
    os::system_log("[HotkeyManager] Event tap source creation failed; falling back to NSEvent monitors");
    return;
  }
  // The id and the active flag are set last, so they only ever describe a tap that is on the main
  // loop and enabled.
  kb::set_event_tap_enabled(tap, true);
  event_tap_ = tap;
  event_tap_active_ = true;
  os::system_log("[HotkeyManager] Event tap installed for hold-release interception");
}

void HotkeyManager::stop() {
  if (event_tap_ != 0) {
    kb::remove_event_tap(event_tap_);
    event_tap_ = 0;
  }
  event_tap_active_ = false;
  for (kb::MonitorId* monitor : {&global_key_down_monitor_, &local_key_down_monitor_, &global_key_up_monitor_,
                                 &local_key_up_monitor_, &global_flags_monitor_, &local_flags_monitor_}) {
    // Every id is zeroed even when already zero, so is_started reports false afterwards.
    if (*monitor != 0) kb::remove_monitor(*monitor);
    *monitor = 0;
  }
  // Pressed actions are forgotten, so a combo held across a stop produces no release report.
  pressed_actions_.clear();
  voice_to_text_hold_intercept_ = false;
  voice_to_text_hold_recording_active_ = false;
  left_ctrl_down_ = false;
  right_ctrl_down_ = false;
}

bool HotkeyManager::on_event_tap(kb::EventType type, const kb::KeyEvent& event) {
  // The tap is re-enabled when it is reported disabled by timeout or by user input; that notice
  // itself passes through.
  if (type == kb::EventType::tap_disabled_by_timeout || type == kb::EventType::tap_disabled_by_user_input) {
    if (event_tap_ != 0) kb::set_event_tap_enabled(event_tap_, true);
    return true;
  }
  // Returning true lets the event through; only the suppression at the end returns false.
  if (capturing_ || disabled_) return true;

  const uint16_t code = event.key_code;
  if (type == kb::EventType::flags_changed) {
    // Only a modifier key going up can end a combo.
    if (code < 54 || code > 62 || code == 57) return true;
    // The key's own bit still set means its modifier went down, not up.
    if (event.flags & modifier_flag_for_keycode(code)) return true;
  } else if (type != kb::EventType::key_up) {
    return true;
  }

  // Only the "voice_to_text" binding is ever intercepted.
  auto it = hotkeys_.find("voice_to_text");
  if (it == hotkeys_.end()) return true;
  const ParsedHotkey& hotkey = it->second;
  const uint64_t bit = modifier_flag_for_keycode(code);
  // The same test handle_key_up_event uses to decide that a release ends the combo.
  const bool relevant = (!hotkey.modifier_only && hotkey.key_code == code) ||
                        (bit != 0 && (hotkey.modifiers & bit)) || (hotkey.ctrl_side == 1 && code == kLeftControl) ||
                        (hotkey.ctrl_side == 2 && code == kRightControl);
  // `is_release` is always true here, since only releases get this far.
  if (!should_suppress_hold_release_event(voice_to_text_hold_intercept_, voice_to_text_hold_recording_active_, true,
                                          pressed_actions_.count("voice_to_text") > 0, relevant)) {
    return true;
  }
  // Clearing the flag first means only one release is swallowed per hold. The release is reported
  // here because the event is removed from the stream.
  voice_to_text_hold_recording_active_ = false;
  handle_key_up_event(code);
  os::system_log("[HotkeyManager] Intercepted hold-mode key release (key_code=", code, ")");
  return false;
}

}  // namespace zunt::mac
