#pragma once
// Key codes and modifier bits shared by the combo grammar and the hotkey
// manager. Internal to the hotkey code.

#include <cstdint>

#include "os/keyboard.h"

namespace zunt::mac::hotkey_detail {

inline constexpr uint16_t kNoKey = 0xFFFF;

inline constexpr uint64_t kShift = os::keyboard::flag::shift;
inline constexpr uint64_t kControl = os::keyboard::flag::control;
inline constexpr uint64_t kOption = os::keyboard::flag::option;
inline constexpr uint64_t kCommand = os::keyboard::flag::command;
// The only modifier bits hotkeys look at: Caps Lock, Fn and the rest never
// take part in a match.
inline constexpr uint64_t kModifierMask = kShift | kControl | kOption | kCommand;

inline constexpr uint16_t kLeftControl = os::keyboard::key::control;
inline constexpr uint16_t kRightControl = os::keyboard::key::right_control;

// The modifier bit a modifier key sets; 0 for Caps Lock, Fn and other keys.
uint64_t modifier_flag_for_keycode(uint16_t code);

}  // namespace zunt::mac::hotkey_detail
