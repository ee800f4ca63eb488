#pragma once
// The keyboard as the program sees it: key codes and modifier flags of key
// events, the session event tap that sees events before any application
// does, event monitors, the combined key state, and synthetic key events.
//
// Key codes are hardware positions on an ANSI keyboard, not characters.
// Every key event passes, in this order: the event taps (newest first; each
// may remove it), then the focused application. When that application is
// this program, its local monitors see the event first and may swallow it;
// when it is another one, the global monitors see a copy (only while the
// process is trusted for accessibility) and cannot change it.
//
// Tap callbacks, monitor handlers and deliveries all run on the main thread
// (os::MainLoop), one event at a time, in the order the keys moved.

#include <cstdint>
#include <functional>

namespace os::keyboard {

using KeyCode = std::uint16_t;
using EventFlags = std::uint64_t;

// Virtual key codes of the ANSI layout.
namespace key {
inline constexpr KeyCode a = 0x00, s = 0x01, d = 0x02, f = 0x03, h = 0x04, g = 0x05, z = 0x06, x = 0x07,
                         c = 0x08, v = 0x09, b = 0x0B, q = 0x0C, w = 0x0D, e = 0x0E, r = 0x0F, y = 0x10,
                         t = 0x11, digit1 = 0x12, digit2 = 0x13, digit3 = 0x14, digit4 = 0x15, digit6 = 0x16,
                         digit5 = 0x17, equal = 0x18, digit9 = 0x19, digit7 = 0x1A, minus = 0x1B, digit8 = 0x1C,
                         digit0 = 0x1D, right_bracket = 0x1E, o = 0x1F, u = 0x20, left_bracket = 0x21, i = 0x22,
                         p = 0x23, return_key = 0x24, l = 0x25, j = 0x26, quote = 0x27, k = 0x28, semicolon = 0x29,
                         backslash = 0x2A, comma = 0x2B, slash = 0x2C, n = 0x2D, m = 0x2E, period = 0x2F,
                         tab = 0x30, space = 0x31, grave = 0x32, delete_backward = 0x33, escape = 0x35;
// Modifier keys.
inline constexpr KeyCode right_command = 0x36, command = 0x37, shift = 0x38, caps_lock = 0x39, option = 0x3A,
                         control = 0x3B, right_shift = 0x3C, right_option = 0x3D, right_control = 0x3E,
                         function = 0x3F;
// Function, navigation and keypad keys.
inline constexpr KeyCode f1 = 0x7A, f2 = 0x78, f3 = 0x63, f4 = 0x76, f5 = 0x60, f6 = 0x61, f7 = 0x62, f8 = 0x64,
                         f9 = 0x65, f10 = 0x6D, f11 = 0x67, f12 = 0x6F, f13 = 0x69, f14 = 0x6B, f15 = 0x71,
                         f16 = 0x6A, f17 = 0x40, f18 = 0x4F, f19 = 0x50, f20 = 0x5A;
inline constexpr KeyCode help = 0x72, home = 0x73, page_up = 0x74, forward_delete = 0x75, end = 0x77,
                         page_down = 0x79, left_arrow = 0x7B, right_arrow = 0x7C, down_arrow = 0x7D,
                         up_arrow = 0x7E;
inline constexpr KeyCode keypad_decimal = 0x41, keypad_multiply = 0x43, keypad_plus = 0x45, keypad_clear = 0x47,
                         keypad_divide = 0x4B, keypad_enter = 0x4C, keypad_minus = 0x4E, keypad_equals = 0x51,
                         keypad0 = 0x52, keypad1 = 0x53, keypad2 = 0x54, keypad3 = 0x55, keypad4 = 0x56,
                         keypad5 = 0x57, keypad6 = 0x58, keypad7 = 0x59, keypad8 = 0x5B, keypad9 = 0x5C;
}  // namespace key

// Modifier flags of key events. The high bits are device-independent (any
// Shift key sets `shift`); the low 16 bits are device-dependent and tell
// which physical key holds the modifier.
namespace flag {
inline constexpr EventFlags alpha_shift = 0x10000;  // Caps Lock is on
inline constexpr EventFlags shift = 0x20000;
inline constexpr EventFlags control = 0x40000;
inline constexpr EventFlags option = 0x80000;
inline constexpr EventFlags command = 0x100000;
inline constexpr EventFlags numeric_pad = 0x200000;   // keypad and arrow keys
inline constexpr EventFlags help = 0x400000;
inline constexpr EventFlags secondary_fn = 0x800000;  // Fn held, or a function/navigation key
inline constexpr EventFlags non_coalesced = 0x100;     // set on every typed event

inline constexpr EventFlags left_control = 0x1;
inline constexpr EventFlags left_shift = 0x2;
inline constexpr EventFlags right_shift = 0x4;
inline constexpr EventFlags left_command = 0x8;
inline constexpr EventFlags right_command = 0x10;
inline constexpr EventFlags left_option = 0x20;
inline constexpr EventFlags right_option = 0x40;
inline constexpr EventFlags right_control = 0x2000;

inline constexpr EventFlags device_dependent_mask = 0xFFFF;
}  // namespace flag

// Event types, with the platform's numbers. The last two are not key events:
// a tap's callback receives one when the system has disabled that tap.
enum class EventType : std::uint32_t {
  key_down = 10,
  key_up = 11,
  flags_changed = 12,
  tap_disabled_by_timeout = 0xFFFFFFFE,
  tap_disabled_by_user_input = 0xFFFFFFFF,
};

// The bit of one key event type in an event mask.
constexpr std::uint64_t event_mask_bit(EventType type) { return std::uint64_t{1} << static_cast<std::uint32_t>(type); }

struct KeyEvent {
  EventType type = EventType::key_down;
  KeyCode key_code = 0;
  EventFlags flags = 0;
  bool autorepeat = false;  // a key-down the keyboard repeats while the key is held
  bool synthetic = false;   // posted by a program, not typed
};

// --- Session event tap -----------------------------------------------------

using EventTapId = std::uint64_t;  // 0 is no tap
// True passes the event on; false removes it from the stream, so that no
// application (this one included) receives it.
using EventTapCallback = std::function<bool(EventType type, const KeyEvent& event)>;

// Main thread. A tap at the session level, ahead of the taps already there,
// able to remove events, for the key event types in `event_mask`. 0 when the
// system refuses it (among other reasons, when the process is not trusted
// for accessibility). The tap sees nothing until it is added to the main loop.
EventTapId create_event_tap(std::uint64_t event_mask, EventTapCallback callback);
// Main thread. Makes the tap's run-loop source and adds it to the main loop,
// enabled. False when the source cannot be made; the tap then stays inert
// and must still be removed.
bool add_event_tap_to_main_loop(EventTapId tap);
// A disabled tap is passed over; the system disables a tap whose callback
// answers too slowly and tells it so (EventType::tap_disabled_by_timeout).
void set_event_tap_enabled(EventTapId tap, bool enabled);
bool is_event_tap_enabled(EventTapId tap);
// Main thread. Takes the tap out of the main loop and invalidates it; its
// callback does not run again, even for an event being delivered right now.
void remove_event_tap(EventTapId tap);

// --- Event monitors --------------------------------------------------------

using MonitorId = std::uint64_t;  // 0 is no monitor
using GlobalMonitorHandler = std::function<void(const KeyEvent& event)>;
// True lets the event go on to this program; false swallows it.
using LocalMonitorHandler = std::function<bool(const KeyEvent& event)>;

// Main thread. Sees copies of the key events sent to other applications.
MonitorId add_global_monitor(std::uint64_t event_mask, GlobalMonitorHandler handler);
// Main thread. Sees the key events sent to this program before it handles them.
MonitorId add_local_monitor(std::uint64_t event_mask, LocalMonitorHandler handler);
// Main thread. The handler does not run again.
void remove_monitor(MonitorId monitor);

// --- Key state and synthetic events ----------------------------------------

// Any thread. Whether the key is down in the session's combined state: held
// on the keyboard, or pressed by a synthetic event not yet released by one.
bool is_key_down(KeyCode code);

// Any thread. Posts one key event into the session's input stream, marked
// synthetic. It passes the event taps and reaches the focused application
// exactly as a typed key does. The event carries `flags` as given: keys held
// on the keyboard do not add to them. A modifier key code makes a
// flags-changed event (its `key_down` only updates the key state); any other
// code a key-down or key-up.
void post_key_event(KeyCode code, EventFlags flags, bool key_down);

}  // namespace os::keyboard
