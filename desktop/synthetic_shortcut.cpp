/*
 * Posts synthetic keystrokes: release_interfering_modifiers lets go of held side modifiers, and
 * shortcut then presses and releases one key with Command.
 */
#include "desktop/synthetic_shortcut.h"

#include <chrono>
#include <thread>

#include "os/keyboard.h"

namespace zunt::mac::synthetic_shortcut {

namespace {

namespace key = os::keyboard::key;

// Left and right Shift, Option and Control, in the order they are let go.
constexpr os::keyboard::KeyCode kInterferingModifiers[] = {
    key::shift, key::right_shift, key::option, key::right_option, key::control, key::right_control,
};

}  // namespace

void release_interfering_modifiers() {
  bool released = false;
  for (const auto code : kInterferingModifiers) {
    if (!os::keyboard::is_key_down(code)) continue;
    // A key-up with no flags is posted only for modifiers found down.
    os::keyboard::post_key_event(code, 0, false);
    released = true;
  }
  // Waits only when a key-up was posted, so that it arrives before the shortcut.
  if (released) std::this_thread::sleep_for(std::chrono::milliseconds(8));
}

bool shortcut(std::uint16_t key_code) {
  os::keyboard::post_key_event(key_code, os::keyboard::flag::command, true);
  os::keyboard::post_key_event(key_code, os::keyboard::flag::command, false);
  return true;
}

}  // namespace zunt::mac::synthetic_shortcut
