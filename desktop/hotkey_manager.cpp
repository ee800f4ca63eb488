// Bindings and the matching of key events against them.

#include "desktop/hotkey_manager.h"

#include <sstream>

#include "desktop/hotkey_keys.h"
#include "os/system_log.h"

namespace zunt::mac {

using namespace hotkey_detail;

// Stopping here removes the monitors and the tap, whose callbacks capture `this`, before the
// object is gone.
HotkeyManager::~HotkeyManager() { stop(); }

HotkeySetResult HotkeyManager::set_hotkey(const std::string& action, const std::string& combo) {
  std::string error;
  // Parsing comes before the conflict check, and hotkeys_ is untouched when either step fails.
  auto parsed = parse_combo(combo, error);
  if (!parsed) {
    os::system_log("[HotkeyManager] set_hotkey FAILED for \"", os::escape_for_log(action), "\" combo=\"",
                   os::escape_for_log(combo), "\": ", os::escape_for_log(error));
    return {false, error, {}};
  }
  std::string other;
  if (has_conflict(action, *parsed, other)) {
    os::system_log("[HotkeyManager] set_hotkey CONFLICT for \"", os::escape_for_log(action), "\" combo=\"",
                   os::escape_for_log(combo), "\" conflicts with \"", os::escape_for_log(other), "\"");
    return {false, "Hotkey conflicts with existing action", other};
  }
  std::ostringstream line;
  line << "[HotkeyManager] set_hotkey OK: \"" << os::escape_for_log(action) << "\" combo=\""
       << os::escape_for_log(combo) << "\" key_code=" << parsed->key_code
       << " modifiers=0x" << std::hex << parsed->modifiers << std::dec << " ctrl_side=" << parsed->ctrl_side
       << " modifier_only=" << (parsed->modifier_only ? 1 : 0);
  os::system_log(line.str());
  // operator[] replaces any existing binding of the action in place.
  hotkeys_[action] = std::move(*parsed);
  return {true, {}, {}};
}

// Only key, modifiers and side are compared, so "Ctrl+A" and "LCtrl+A" do not conflict; an action
// never conflicts with its own current binding.
bool HotkeyManager::has_conflict(const std::string& action, const ParsedHotkey& parsed, std::string& other) const {
  for (const auto& [name, bound] : hotkeys_) {
    if (name != action && bound.key_code == parsed.key_code && bound.modifiers == parsed.modifiers &&
        bound.ctrl_side == parsed.ctrl_side) {
      other = name;
      return true;
    }
  }
  return false;
}

void HotkeyManager::clear_hotkey(const std::string& action) { hotkeys_.erase(action); }

std::string HotkeyManager::get_hotkey(const std::string& action) const {
  auto it = hotkeys_.find(action);
  return it == hotkeys_.end() ? std::string() : it->second.combo;
}

void HotkeyManager::start_capture(CaptureCallback fn) {
  // A second start replaces the earlier callback.
  if (capturing_) stop_capture();
  capture_callback_ = std::move(fn);
  capturing_ = true;
}

void HotkeyManager::stop_capture() {
  capturing_ = false;
  capture_callback_ = nullptr;
}

bool HotkeyManager::is_hotkey_held(const std::string& action) const {
  auto it = hotkeys_.find(action);
  if (it == hotkeys_.end()) return false;
  const ParsedHotkey& hotkey = it->second;
  // Reads the session's live key state, not the flags tracked from events.
  auto down = [](uint16_t code) { return os::keyboard::is_key_down(code); };
  namespace key = os::keyboard::key;
  if (!hotkey.modifier_only && !down(hotkey.key_code)) return false;
  if (hotkey.modifiers & kControl) {
    // Side 0 accepts either Control key, as the combo matcher does.
    const bool held = hotkey.ctrl_side == 1   ? down(key::control)
                      : hotkey.ctrl_side == 2 ? down(key::right_control)
                                              : down(key::control) || down(key::right_control);
    if (!held) return false;
  }
  // Shift, Option and Command are accepted from either of their two keys.
  if ((hotkey.modifiers & kShift) && !down(key::shift) && !down(key::right_shift)) return false;
  if ((hotkey.modifiers & kOption) && !down(key::option) && !down(key::right_option)) return false;
  if ((hotkey.modifiers & kCommand) && !down(key::command) && !down(key::right_command)) return false;
  return true;
}

bool HotkeyManager::passes_side_test(const ParsedHotkey& hotkey) const {
  // Uses the Control state tracked from events; combos without a side always pass.
  return hotkey.ctrl_side == 0 || (hotkey.ctrl_side == 1 && left_ctrl_down_) ||
         (hotkey.ctrl_side == 2 && right_ctrl_down_);
}

void HotkeyManager::handle_flags_changed(uint16_t code, uint64_t flags) {
  // Only the Control keys are followed: they are the only modifiers that a
  // combo can consist of alone, and the only ones told apart by side.
  if (code != kLeftControl && code != kRightControl) return;
  // A reference, so the update below writes the tracked flag for this side.
  bool& state = code == kLeftControl ? left_ctrl_down_ : right_ctrl_down_;
  const bool now_down = (flags & kControl) != 0;
  const bool was_down = state;
  state = now_down;
  // Only transitions count: a repeated flags-changed event with an unchanged state does nothing.
  if (!was_down && now_down) {
    handle_key_event(code, flags);
  } else if (was_down && !now_down) {
    handle_key_up_event(code);
  }
}

void HotkeyManager::handle_key_event(uint16_t code, uint64_t flags) {
  // Tracked here as well, so a Control key-down that arrives as a key event also records its side.
  if (code == kRightControl) {
    right_ctrl_down_ = true;
  } else if (code == kLeftControl) {
    left_ctrl_down_ = true;
  }
  // Capture mode takes every key-down, and no bindings are matched.
  if (capturing_) {
    handle_capture_event(code, flags);
    return;
  }
  if (disabled_ || hotkeys_.empty()) return;

  const uint64_t effective = modifier_flag_for_keycode(code) | (flags & kModifierMask);
  const bool modifier_key = is_modifier_keycode(code);
  std::optional<std::string> matched;
  // std::map iterates in action-name order, and the first match wins.
  for (const auto& [action, hotkey] : hotkeys_) {
    if (!passes_side_test(hotkey)) continue;
    bool match = false;
    if (modifier_key && hotkey.modifier_only) {
      // On a modifier key-down, a modifier-only combo matches when all its bits are held, and
      // extra modifiers are allowed. E.g. "LCtrl+Shift" fires when Shift goes down while LCtrl is
      // held.
      match = (hotkey.modifiers & effective) == hotkey.modifiers;
    } else if (!hotkey.modifier_only) {
      // An ordinary combo needs the exact key and the exact modifier set; a modifier-only combo
      // never matches a non-modifier key.
      match = hotkey.key_code == code && hotkey.modifiers == effective;
    }
    if (match) {
      matched = action;
      break;
    }
  }
  if (!matched) return;
  // A key held down repeats its key-down; the action stays pressed until
  // its release, so the repeats find it and report nothing.
  if (!pressed_actions_.insert(*matched).second) return;
  // The callback may change the bindings or the callbacks (or, through a
  // nested run of the main loop, see further key events): it runs on copies.
  if (auto fn = callback_) fn(*matched);
}

void HotkeyManager::handle_key_up_event(uint16_t code) {
  if (code == kLeftControl) left_ctrl_down_ = false;
  if (code == kRightControl) right_ctrl_down_ = false;
  // In capture mode or while disabled, no release is reported and pressed actions stay recorded.
  if (capturing_ || disabled_) return;
  const uint64_t released_bit = modifier_flag_for_keycode(code);
  if (hotkeys_.empty() || pressed_actions_.empty()) return;

  std::vector<std::string> released;
  for (const auto& [action, hotkey] : hotkeys_) {
    if (!pressed_actions_.count(action)) continue;
    // An action ends when its side's Control key goes up, when its key goes up, or when any of its
    // modifiers goes up. E.g. with "Ctrl+Shift+K" pressed, releasing Shift ends it while K is
    // still down.
    if ((code == kLeftControl && hotkey.ctrl_side == 1) || (hotkey.ctrl_side == 2 && code == kRightControl) ||
        hotkey.key_code == code || (released_bit != 0 && (hotkey.modifiers & released_bit))) {
      released.push_back(action);
    }
  }
  // Actions are collected before any callback runs, so a callback that changes hotkeys_ cannot
  // disturb the loop above.
  for (const auto& action : released) {
    pressed_actions_.erase(action);
    if (auto fn = key_up_callback_) fn(action);
  }
}

void HotkeyManager::handle_capture_event(uint16_t code, uint64_t flags) {
  // Capture mode without a callback drops the event.
  if (!capture_callback_) return;
  auto tokens = capture_tokens(code, flags, left_ctrl_down_, right_ctrl_down_);
  if (tokens.empty()) return;
  auto fn = capture_callback_;  // the page may stop capturing from inside
  fn(tokens);
}

}  // namespace zunt::mac
