#pragma once
// The virtual desktop's keyboard: the keys a person presses, holds, lets
// repeat and releases, the session's event taps and monitors that see them,
// and the focused application that receives what passes.
//
// Scripts may press keys from any thread. The key state changes at once;
// the event is delivered on the main thread (os::MainLoop), in the order
// the keys moved, so a test pumps the main loop (`wait_until_delivered`, or
// its own run_until) to let deliveries happen. A synthetic key posted on the
// main thread while nothing else is on its way is delivered at once, before
// the post returns: the application receiving it is another process, which
// does not wait for this one's main thread.
//
// Events look as a real keyboard makes them: every typed event carries the
// non-coalesced bit; modifier keys send flags-changed events whose flags
// hold the device-independent bit of every held modifier and the
// device-dependent bit of the physical key (left or right); function and
// navigation keys carry the secondary-Fn bit, arrows and the keypad the
// numeric-pad bit; Caps Lock toggles on each press and sends one
// flags-changed event per press.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "os/virtual/event_monitors.h"
#include "os/keyboard.h"

namespace os::virtual_desktop {

class KeyboardDevice {
 public:
  using KeyCode = keyboard::KeyCode;
  using KeyEvent = keyboard::KeyEvent;

  // Names a script may use, in any case: the letters, the digits, "F1" to
  // "F20", "Space", "Tab", "Enter" or "Return", "Escape" or "Esc",
  // "Backspace", "ForwardDelete", "Up", "Down", "Left", "Right", "Home",
  // "End", "PageUp", "PageDown", "Help", "Grave", the punctuation
  // characters = - ] [ ' ; \ , / . `, "Keypad0" to "Keypad9" and "KeypadEnter";
  // the modifiers "LCtrl" (also "Ctrl", "Control"), "RCtrl", "LShift"
  // ("Shift"), "RShift", "LAlt" ("Alt", "Option"), "RAlt" ("ROption"),
  // "LCmd" ("Cmd", "Command"), "RCmd", "CapsLock" and "Fn".
  static std::optional<KeyCode> code_for_name(std::string_view name);

  // Any thread. False when the name is unknown, the key is already down
  // (press) or not down (release); nothing happens then.
  bool press(std::string_view name);
  bool press(KeyCode code);
  bool release(std::string_view name);
  bool release(KeyCode code);
  // Press, then release.
  bool tap(std::string_view name);
  // A chord written "LCtrl+Shift+K": the keys are pressed in order. False,
  // with nothing pressed, when a name is unknown or a key is already down.
  bool hold(std::string_view chord);
  // Releases every held key, the most recently pressed first.
  void release_all();
  // The keyboard repeats a held key: `count` further key-downs marked as
  // repeats. False for a key that is not held or does not repeat (modifiers).
  bool auto_repeat(std::string_view name, int count = 1);
  // The held key's key-down arrives once more, not marked as a repeat, as
  // from a keyboard that sends one report twice.
  bool deliver_duplicate(std::string_view name);
  // Held on the keyboard (synthetic events do not count here).
  bool is_held(std::string_view name) const;

  // Whether the focused application is this program, so that its local
  // monitors see the events (false: another application is focused and the
  // global monitors see copies). Whoever models the front application keeps
  // it current. False after reset.
  void set_program_focused(bool focused);
  bool program_focused() const;

  // The focused application: `sink` receives on the main thread every event
  // that passed the taps (and this program's local monitors), after it was
  // recorded. The desktop's applications sit here (os::Desktop puts them
  // back on reset); a scenario may listen in their place.
  void set_focused_application_sink(std::function<void(const KeyEvent&)> sink);
  // The events that reached the focused application, oldest first.
  std::vector<KeyEvent> delivered() const;
  void clear_delivered();
  // How many events the taps removed from the stream.
  std::size_t removed_by_taps() const;

  // Events whose delivery has not finished yet.
  std::size_t undelivered() const;
  // Main thread, also from inside a task of the running loop. Serves the
  // main loop until every event made so far has been delivered; false when
  // `timeout` passed first.
  bool wait_until_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // How the system answers the next requests for an event tap.
  enum class TapRefusal { none, creation, run_loop_source };
  void set_event_tap_refusal(TapRefusal refusal);
  // The system disables every enabled tap, as it does when a callback
  // answered too slowly, and tells each one so through its callback.
  void time_out_event_taps();
  // Taps created and not removed, and of those the ones enabled and added
  // to the main loop.
  std::size_t event_tap_count() const;
  std::size_t active_event_tap_count() const;
  std::size_t monitor_count() const;

  void reset();

  // The program's side (os/keyboard.h).
  keyboard::EventTapId create_event_tap(std::uint64_t event_mask, keyboard::EventTapCallback callback);
  bool add_event_tap_to_main_loop(keyboard::EventTapId tap);
  void set_event_tap_enabled(keyboard::EventTapId tap, bool enabled);
  bool is_event_tap_enabled(keyboard::EventTapId tap) const;
  void remove_event_tap(keyboard::EventTapId tap);
  keyboard::MonitorId add_monitor(std::uint64_t event_mask, keyboard::GlobalMonitorHandler global,
                                  keyboard::LocalMonitorHandler local);
  void remove_monitor(keyboard::MonitorId monitor);
  bool is_key_down(KeyCode code) const;
  void post_synthetic(KeyCode code, keyboard::EventFlags flags, bool key_down);

 private:
  struct Tap {
    keyboard::EventTapId id = 0;
    std::uint64_t mask = 0;
    std::shared_ptr<keyboard::EventTapCallback> callback;
    bool in_main_loop = false;
    bool enabled = false;
  };
  using Monitors = EventMonitorList<keyboard::GlobalMonitorHandler, keyboard::LocalMonitorHandler>;
  using Monitor = Monitors::Monitor;

  // With `mutex_` held.
  bool press_locked(KeyCode code);
  bool release_locked(KeyCode code);
  keyboard::EventFlags held_flags_locked() const;
  void emit_locked(const KeyEvent& event);
  void emit_tap_notice_locked(keyboard::EventTapId tap, keyboard::EventType notice);
  bool held_locked(KeyCode code) const;

  // Main thread.
  void deliver(std::uint64_t generation, const KeyEvent& event);
  std::shared_ptr<keyboard::EventTapCallback> active_tap_callback(keyboard::EventTapId id, keyboard::EventType type);
  void finish_delivery(std::uint64_t generation);

  mutable std::mutex mutex_;
  std::vector<KeyCode> held_;  // in pressing order
  std::vector<KeyCode> synthetic_down_;
  bool caps_lock_on_ = false;
  bool program_focused_ = false;
  std::vector<Tap> taps_;  // newest first
  Monitors monitors_;
  std::uint64_t next_id_ = 1;
  TapRefusal refusal_ = TapRefusal::none;
  std::vector<KeyEvent> delivered_;
  std::size_t removed_ = 0;
  std::size_t undelivered_ = 0;
  // Deliveries posted before a reset belong to the old scenario and are dropped.
  std::uint64_t generation_ = 0;
  std::shared_ptr<std::function<void(const KeyEvent&)>> sink_;
};

}  // namespace os::virtual_desktop
