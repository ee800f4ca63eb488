// The combo grammar: combo texts such as "LCtrl+Shift+Space" or "F5", the
// key names they may use, the names shown to the user, and the tokens of a
// captured key-down.

#include <string_view>
#include <unordered_map>

#include "desktop/hotkey_keys.h"
#include "desktop/hotkey_manager.h"
#include "support/text_utils.h"

namespace zunt::mac {
namespace hotkey_detail {

// Each modifier bit comes from two codes, so the bit alone cannot tell the two keys apart; the
// Control keys are told apart by code in the hotkey manager.
uint64_t modifier_flag_for_keycode(uint16_t code) {
  switch (code) {
    case 54:
    case 55: return kCommand;
    case 56:
    case 60: return kShift;
    case 58:
    case 61: return kOption;
    case 59:
    case 62: return kControl;
    default: return 0;
  }
}

}  // namespace hotkey_detail

namespace {

using namespace hotkey_detail;
namespace key = os::keyboard::key;

// F1 to F12 in order.
constexpr uint16_t kFunctionKeys[12] = {key::f1, key::f2, key::f3, key::f4,  key::f5,  key::f6,
                                        key::f7, key::f8, key::f9, key::f10, key::f11, key::f12};

// ASCII letters only; other bytes pass through unchanged, so tokens are compared byte for byte
// with the upper-case table keys.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The number after the "F" of an F-key name, read as atoi reads it (leading
// blanks, a sign, the leading digits; the rest ignored) but without atoi's
// undefined behaviour on overflow: anything beyond the F-key range is
// reported as 0, which names no key.
int function_key_number(std::string_view digits) {
  std::size_t i = 0;
  while (i < digits.size() && support::is_ascii_space(digits[i])) ++i;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
  int value = 0;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    value = value * 10 + (digits[i] - '0');
    // The value is checked after each digit, so no digit count can overflow: "13" returns 0 at its
    // second digit, "05" gives 5, "1x" gives 1 and " 5" gives 5.
    if (value > 12) return 0;
  }
  return negative ? 0 : value;
}

// Keys match ascii_upper output; ESC and ESCAPE, and BACKSPACE and DELETE, are aliases for one
// code each. F-keys are absent and are handled by keycode_from_name.
const std::unordered_map<std::string, uint16_t>& combo_names() {
  static const std::unordered_map<std::string, uint16_t> table = {
      {"A", key::a}, {"B", key::b}, {"C", key::c}, {"D", key::d}, {"E", key::e}, {"F", key::f}, {"G", key::g},
      {"H", key::h}, {"I", key::i}, {"J", key::j}, {"K", key::k}, {"L", key::l}, {"M", key::m}, {"N", key::n},
      {"O", key::o}, {"P", key::p}, {"Q", key::q}, {"R", key::r}, {"S", key::s}, {"T", key::t}, {"U", key::u},
      {"V", key::v}, {"W", key::w}, {"X", key::x}, {"Y", key::y}, {"Z", key::z},
      {"0", key::digit0}, {"1", key::digit1}, {"2", key::digit2}, {"3", key::digit3}, {"4", key::digit4},
      {"5", key::digit5}, {"6", key::digit6}, {"7", key::digit7}, {"8", key::digit8}, {"9", key::digit9},
      {"=", key::equal}, {"-", key::minus}, {"]", key::right_bracket}, {"[", key::left_bracket},
      {"'", key::quote}, {";", key::semicolon}, {"\\", key::backslash}, {",", key::comma}, {"/", key::slash},
      {".", key::period},
      {"TAB", key::tab}, {"SPACE", key::space}, {"ENTER", key::return_key}, {"ESC", key::escape},
      {"ESCAPE", key::escape}, {"BACKSPACE", key::delete_backward}, {"DELETE", key::delete_backward},
      {"UP", key::up_arrow}, {"DOWN", key::down_arrow}, {"LEFT", key::left_arrow}, {"RIGHT", key::right_arrow},
  };
  return table;
}

// `name` is upper-cased. kNoKey when it names no key.
uint16_t keycode_from_name(const std::string& name) {
  const auto& table = combo_names();
  if (auto it = table.find(name); it != table.end()) return it->second;
  // The table is searched first, so a lone "F" is the letter. Longer F-names are parsed: "F5"
  // gives kFunctionKeys[4], while "F13" and "FOO" give 0 and so kNoKey.
  if (name.size() >= 2 && name[0] == 'F') {
    const int number = function_key_number(std::string_view(name).substr(1));
    if (number >= 1 && number <= 12) return kFunctionKeys[number - 1];
  }
  return kNoKey;
}

const std::unordered_map<uint16_t, std::string>& display_names() {
  // Built once. Only single-character names are copied from the combo table, and word keys get
  // mixed-case names here. emplace keeps the first entry for a code, so aliases never overwrite.
  static const std::unordered_map<uint16_t, std::string> table = [] {
    std::unordered_map<uint16_t, std::string> t;
    for (const auto& [name, code] : combo_names()) {
      if (name.size() == 1) t.emplace(code, name);
    }
    t.emplace(key::tab, "Tab");
    t.emplace(key::space, "Space");
    t.emplace(key::return_key, "Enter");
    t.emplace(key::escape, "Escape");
    t.emplace(key::delete_backward, "Backspace");
    t.emplace(key::up_arrow, "Up");
    t.emplace(key::down_arrow, "Down");
    t.emplace(key::left_arrow, "Left");
    t.emplace(key::right_arrow, "Right");
    for (int i = 0; i < 12; ++i) t.emplace(kFunctionKeys[i], "F" + std::to_string(i + 1));
    return t;
  }();
  return table;
}

// A linear scan over the twelve codes.
bool is_function_key(uint16_t code) {
  for (uint16_t f : kFunctionKeys) {
    if (f == code) return true;
  }
  return false;
}

}  // namespace

std::optional<HotkeyManager::ParsedHotkey> HotkeyManager::parse_combo(const std::string& combo,
                                                                       std::string& error) const {
  constexpr const char* kBothSides = "Both LCtrl and RCtrl are not allowed";
  ParsedHotkey parsed;
  parsed.key_code = kNoKey;

  std::string_view rest(combo);
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    const std::string_view piece = rest.substr(0, plus);
    // Splitting on '+' means "+" can never be a key token; the empty pieces of "A++B" or a
    // trailing '+' are skipped below.
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    const std::string_view token = support::trim_ascii_space(piece);
    if (token.empty()) continue;
    const std::string upper = ascii_upper(token);

    // A plain Ctrl sets only the bit, so it may combine with LCtrl or RCtrl and leaves any side
    // already chosen as it is.
    if (upper == "CTRL" || upper == "CONTROL") {
      parsed.modifiers |= kControl;
    } else if (upper == "LCTRL" || upper == "LEFTCTRL" || upper == "LCONTROL" || upper == "LEFTCONTROL") {
      // Both sides are refused in either order: "LCtrl+RCtrl" and "RCtrl+LCtrl" fail alike.
      if (parsed.ctrl_side == 2) {
        error = kBothSides;
        return std::nullopt;
      }
      parsed.modifiers |= kControl;
      parsed.ctrl_side = 1;
    } else if (upper == "RCTRL" || upper == "RIGHTCTRL" || upper == "RCONTROL" || upper == "RIGHTCONTROL") {
      if (parsed.ctrl_side == 1) {
        error = kBothSides;
        return std::nullopt;
      }
      parsed.modifiers |= kControl;
      parsed.ctrl_side = 2;
    } else if (upper == "SHIFT") {
      parsed.modifiers |= kShift;
    } else if (upper == "ALT" || upper == "OPTION") {
      parsed.modifiers |= kOption;
    } else if (upper == "CMD" || upper == "COMMAND" || upper == "META" || upper == "WIN") {
      parsed.modifiers |= kCommand;
    } else {
      const uint16_t code = keycode_from_name(upper);
      if (code == kNoKey) {
        // The message quotes the token as written, not its upper-cased form.
        error = "Unsupported key token: " + std::string(token);
        return std::nullopt;
      }
      if (parsed.key_code != kNoKey) {
        error = "Only one non-modifier key is supported";
        return std::nullopt;
      }
      parsed.key_code = code;
    }
  }

  const bool has_key = parsed.key_code != kNoKey;
  // Reached for "" or " + ", which contain no tokens at all.
  if (!has_key && parsed.modifiers == 0 && parsed.ctrl_side == 0) {
    error = "Empty hotkey";
    return std::nullopt;
  }
  // Refuses "Shift+Alt" and also a bare "Ctrl", since neither names a Control side.
  if (!has_key && parsed.ctrl_side == 0) {
    error = "Modifier-only hotkeys must include LCtrl or RCtrl";
    return std::nullopt;
  }
  if (!has_key) {
    parsed.modifier_only = true;
    // A modifier-only combo takes its side's Control key as key_code; e.g. "LCtrl+Shift" gives
    // modifier_only, key_code kLeftControl, and modifiers Control|Shift.
    parsed.key_code = parsed.ctrl_side == 1 ? kLeftControl : kRightControl;
  } else if (parsed.modifiers == 0 && parsed.ctrl_side == 0 && !is_function_key(parsed.key_code)) {
    error = "Single keys without modifiers are not allowed (except F-keys)";
    return std::nullopt;
  } else if (parsed.modifiers == kControl &&
             (parsed.key_code == key::c || parsed.key_code == key::v || parsed.key_code == key::z)) {
    error = "Reserved shortcut: Ctrl+C / Ctrl+V / Ctrl+Z";
    return std::nullopt;
  }
  // Stores the text exactly as given, untrimmed, and get_hotkey returns it that way.
  parsed.combo = combo;
  return parsed;
}

std::string HotkeyManager::key_name_from_code(uint16_t code) {
  const auto& table = display_names();
  if (auto it = table.find(code); it != table.end()) return it->second;
  return "Key" + std::to_string(code);
}

// A code counted here is not shown as a key token by capture_tokens, and it can trigger
// modifier-only combos in the key-down matcher.
bool HotkeyManager::is_modifier_keycode(uint16_t code) { return code >= 54 && code <= 63 && code != 57; }

std::vector<std::string> HotkeyManager::capture_tokens(uint16_t code, uint64_t flags, bool left_ctrl_down,
                                                       bool right_ctrl_down) {
  // The key's own modifier bit is added to the masked flags, so a modifier key-down always reports
  // its own modifier.
  const uint64_t effective = modifier_flag_for_keycode(code) | (flags & kModifierMask);
  std::vector<std::string> tokens;
  // LCtrl or RCtrl is emitted when that side is known, and both when both are down; the generic
  // "Ctrl" appears only when the Control bit is set without a known side.
  const bool left = code == kLeftControl || left_ctrl_down;
  if (left) tokens.emplace_back("LCtrl");
  if (code == kRightControl || right_ctrl_down) {
    tokens.emplace_back("RCtrl");
  } else if ((effective & kControl) && !left) {
    tokens.emplace_back("Ctrl");
  }
  if (effective & kShift) tokens.emplace_back("Shift");
  if (effective & kOption) tokens.emplace_back("Alt");
  if (effective & kCommand) tokens.emplace_back("Cmd");
  // The key name comes last, after the modifiers. The list is empty only for a code counted as a
  // modifier that sets none of the four bits while no modifier is held.
  if (!is_modifier_keycode(code)) tokens.push_back(key_name_from_code(code));
  return tokens;
}

}  // namespace zunt::mac
