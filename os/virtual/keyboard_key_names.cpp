// The names a script gives keys of the virtual keyboard.

#include <cctype>
#include <map>
#include <string>

#include "os/virtual/keyboard_device.h"

namespace os::virtual_desktop {
namespace {

// Builds the table on the first call only; a function-local static is initialized once even when
// several script threads look up names at the same time. Every key is stored upper-case because
// code_for_name upper-cases the name before the lookup.
const std::map<std::string, keyboard::KeyCode>& names() {
  namespace k = keyboard::key;
  static const std::map<std::string, keyboard::KeyCode> table = [] {
    // Several names can map to one code: "LCtrl", "Ctrl" and "Control" all give control. A code
    // with no entry here cannot be reached by name, only through the KeyCode overloads of press
    // and release.
    std::map<std::string, keyboard::KeyCode> t = {
        {"A", k::a}, {"B", k::b}, {"C", k::c}, {"D", k::d}, {"E", k::e}, {"F", k::f}, {"G", k::g},
        {"H", k::h}, {"I", k::i}, {"J", k::j}, {"K", k::k}, {"L", k::l}, {"M", k::m}, {"N", k::n},
        {"O", k::o}, {"P", k::p}, {"Q", k::q}, {"R", k::r}, {"S", k::s}, {"T", k::t}, {"U", k::u},
        {"V", k::v}, {"W", k::w}, {"X", k::x}, {"Y", k::y}, {"Z", k::z},
        {"0", k::digit0}, {"1", k::digit1}, {"2", k::digit2}, {"3", k::digit3}, {"4", k::digit4},
        {"5", k::digit5}, {"6", k::digit6}, {"7", k::digit7}, {"8", k::digit8}, {"9", k::digit9},
        {"=", k::equal}, {"-", k::minus}, {"]", k::right_bracket}, {"[", k::left_bracket}, {"'", k::quote},
        {";", k::semicolon}, {"\\", k::backslash}, {",", k::comma}, {"/", k::slash}, {".", k::period},
        {"`", k::grave}, {"GRAVE", k::grave},
        {"SPACE", k::space}, {"TAB", k::tab}, {"ENTER", k::return_key}, {"RETURN", k::return_key},
        {"ESCAPE", k::escape}, {"ESC", k::escape}, {"BACKSPACE", k::delete_backward},
        {"FORWARDDELETE", k::forward_delete}, {"UP", k::up_arrow}, {"DOWN", k::down_arrow},
        {"LEFT", k::left_arrow}, {"RIGHT", k::right_arrow}, {"HOME", k::home}, {"END", k::end},
        {"PAGEUP", k::page_up}, {"PAGEDOWN", k::page_down}, {"HELP", k::help},
        {"KEYPAD0", k::keypad0}, {"KEYPAD1", k::keypad1}, {"KEYPAD2", k::keypad2}, {"KEYPAD3", k::keypad3},
        {"KEYPAD4", k::keypad4}, {"KEYPAD5", k::keypad5}, {"KEYPAD6", k::keypad6}, {"KEYPAD7", k::keypad7},
        {"KEYPAD8", k::keypad8}, {"KEYPAD9", k::keypad9}, {"KEYPADENTER", k::keypad_enter},
        {"F1", k::f1}, {"F2", k::f2}, {"F3", k::f3}, {"F4", k::f4}, {"F5", k::f5}, {"F6", k::f6},
        {"F7", k::f7}, {"F8", k::f8}, {"F9", k::f9}, {"F10", k::f10}, {"F11", k::f11}, {"F12", k::f12},
        {"F13", k::f13}, {"F14", k::f14}, {"F15", k::f15}, {"F16", k::f16}, {"F17", k::f17},
        {"F18", k::f18}, {"F19", k::f19}, {"F20", k::f20},
        {"LCTRL", k::control}, {"CTRL", k::control}, {"CONTROL", k::control}, {"RCTRL", k::right_control},
        {"LSHIFT", k::shift}, {"SHIFT", k::shift}, {"RSHIFT", k::right_shift},
        {"LALT", k::option}, {"ALT", k::option}, {"OPTION", k::option}, {"RALT", k::right_option},
        {"ROPTION", k::right_option}, {"LCMD", k::command}, {"CMD", k::command}, {"COMMAND", k::command},
        {"RCMD", k::right_command}, {"CAPSLOCK", k::caps_lock}, {"FN", k::function},
    };
    return t;
  }();
  return table;
}

}  // namespace

// The lookup ignores case, so "lctrl", "LCtrl" and "LCTRL" all find control. Surrounding spaces
// are not trimmed, so " Tab" finds nothing.
std::optional<keyboard::KeyCode> KeyboardDevice::code_for_name(std::string_view name) {
  std::string upper(name);
  // Each char is cast to unsigned char before toupper, because a negative char value is undefined
  // behaviour there. Digits and punctuation pass through unchanged, so "=" and "9" match exactly
  // as written.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto& table = names();
  auto it = table.find(upper);
  // nullopt is how press, release and hold learn that a name is unknown.
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace os::virtual_desktop
