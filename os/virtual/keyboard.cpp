/*
 * Implements the `os::keyboard` functions by forwarding each call to the keyboard device of the
 * `Desktop` singleton. The device does all checks, such as trust, refusals and empty handlers.
 */
#include "os/keyboard.h"

#include "os/virtual/desktop.h"

namespace os::keyboard {

namespace {
// Looked up on every call rather than cached.
virtual_desktop::KeyboardDevice& device() { return Desktop::instance().keyboard(); }
}  // namespace

EventTapId create_event_tap(std::uint64_t event_mask, EventTapCallback callback) {
  return device().create_event_tap(event_mask, std::move(callback));
}

bool add_event_tap_to_main_loop(EventTapId tap) { return device().add_event_tap_to_main_loop(tap); }

void set_event_tap_enabled(EventTapId tap, bool enabled) { device().set_event_tap_enabled(tap, enabled); }

bool is_event_tap_enabled(EventTapId tap) { return device().is_event_tap_enabled(tap); }

void remove_event_tap(EventTapId tap) { device().remove_event_tap(tap); }

// An empty handler adds nothing and gets 0, as the device's list decides.
MonitorId add_global_monitor(std::uint64_t event_mask, GlobalMonitorHandler handler) {
  // Passes nullptr for the other handler, so exactly one kind of handler is set per monitor.
  return device().add_monitor(event_mask, std::move(handler), nullptr);
}
MonitorId add_local_monitor(std::uint64_t event_mask, LocalMonitorHandler handler) {
  return device().add_monitor(event_mask, nullptr, std::move(handler));
}

void remove_monitor(MonitorId monitor) { device().remove_monitor(monitor); }

bool is_key_down(KeyCode code) { return device().is_key_down(code); }

// Goes through the device's synthetic path. On the main thread with nothing pending, that path
// delivers before returning.
void post_key_event(KeyCode code, EventFlags flags, bool key_down) { device().post_synthetic(code, flags, key_down); }

}  // namespace os::keyboard
