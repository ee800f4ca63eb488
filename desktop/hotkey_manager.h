#pragma once
// Global hotkeys: reports the press and the release of the combo bound to
// each action, by action name; one press per physical hold (auto-repeat and
// duplicate key-downs are ignored) and one release when the combo's key or
// one of its modifiers goes up.
//
// Its one piece of policy is hold-to-talk: while a dictation started by
// holding the "voice_to_text" combo records (the controller says so through
// the two hold flags), the release of that combo is removed from the user's
// event stream by the session event tap, so that no application receives
// the key-up, and is reported directly.
//
// A capture mode turns every key-down into a list of combo tokens for the
// settings page that records a new shortcut.
//
// Main thread only: the monitors and the event tap deliver on the main run
// loop and the callbacks run synchronously from inside event handling.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/keyboard.h"

namespace zunt::mac {

struct HotkeySetResult {
  bool ok = false;
  std::string error;               // empty on success
  std::string conflicting_action;  // the action holding the combo, for a conflict
};

class HotkeyManager {
 public:
  // A combo text parsed into what key events are matched against.
  struct ParsedHotkey {
    uint16_t key_code = 0xFFFF;  // the non-modifier key, or 59/62 for a Control-only combo
    uint64_t modifiers = 0;      // Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000
    uint32_t ctrl_side = 0;      // 0 either Control key, 1 left, 2 right
    bool modifier_only = false;
    std::string combo;  // as written
  };

  using ActionCallback = std::function<void(const std::string& action)>;
  using CaptureCallback = std::function<void(const std::vector<std::string>& tokens)>;

  HotkeyManager() = default;
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  void set_callback(ActionCallback fn) { callback_ = std::move(fn); }
  void set_key_up_callback(ActionCallback fn) { key_up_callback_ = std::move(fn); }
  void set_disabled(bool value) { disabled_ = value; }
  // The dictation key works in hold mode, so its release may be swallowed.
  void set_voice_to_text_hold_intercept(bool value) { voice_to_text_hold_intercept_ = value; }
  // A dictation started by holding the key runs: swallow the next release.
  void set_voice_to_text_hold_recording_active(bool value) { voice_to_text_hold_recording_active_ = value; }

  // Binds `combo` to `action`, replacing its binding. Refused, with the
  // bindings unchanged, when the combo does not parse or another action
  // holds the same key, modifiers and Control side.
  HotkeySetResult set_hotkey(const std::string& action, const std::string& combo);
  void clear_hotkey(const std::string& action);
  // The bound combo text, or "".
  std::string get_hotkey(const std::string& action) const;

  // Installs the key monitors and, when the process is trusted for
  // accessibility, the event tap. A second start is a no-op.
  void start();
  // Removes them and forgets the pressed keys and the hold flags; bindings,
  // callbacks, `disabled` and capture mode stay.
  void stop();

  void start_capture(CaptureCallback fn);
  void stop_capture();
  bool is_capturing() const { return capturing_; }

  // Whether every key of the action's combo is down right now, by the
  // session's key state. False for an unbound action.
  bool is_hotkey_held(const std::string& action) const;

  bool is_started() const { return global_key_down_monitor_ != 0 || local_key_down_monitor_ != 0; }
  bool is_disabled() const { return disabled_; }
  bool is_event_tap_active() const { return event_tap_active_; }
  bool voice_to_text_hold_intercept() const { return voice_to_text_hold_intercept_; }
  bool voice_to_text_hold_recording_active() const { return voice_to_text_hold_recording_active_; }

  // The combo grammar. On failure returns nothing and assigns the reason to
  // `error`; on success leaves `error` untouched.
  std::optional<ParsedHotkey> parse_combo(const std::string& combo, std::string& error) const;
  // "A", "Space", "F5", ...; "Key" and the decimal code for an unnamed key.
  static std::string key_name_from_code(uint16_t code);
  static bool is_modifier_keycode(uint16_t code);
  // The tokens of one captured key-down ("LCtrl", "Shift", "K"); joined
  // with "+" they form a combo text. Empty when there is nothing to report.
  static std::vector<std::string> capture_tokens(uint16_t code, uint64_t flags, bool left_ctrl_down,
                                                 bool right_ctrl_down);

 private:
  void handle_flags_changed(uint16_t code, uint64_t flags);
  void handle_key_event(uint16_t code, uint64_t flags);
  void handle_key_up_event(uint16_t code);
  void handle_capture_event(uint16_t code, uint64_t flags);
  bool on_event_tap(os::keyboard::EventType type, const os::keyboard::KeyEvent& event);
  bool has_conflict(const std::string& action, const ParsedHotkey& parsed, std::string& other) const;
  bool passes_side_test(const ParsedHotkey& hotkey) const;
  void install_event_tap();

  std::map<std::string, ParsedHotkey> hotkeys_;
  ActionCallback callback_;
  ActionCallback key_up_callback_;
  bool disabled_ = false;
  os::keyboard::MonitorId global_key_down_monitor_ = 0;
  os::keyboard::MonitorId local_key_down_monitor_ = 0;
  os::keyboard::MonitorId global_key_up_monitor_ = 0;
  os::keyboard::MonitorId local_key_up_monitor_ = 0;
  os::keyboard::MonitorId global_flags_monitor_ = 0;
  os::keyboard::MonitorId local_flags_monitor_ = 0;
  os::keyboard::EventTapId event_tap_ = 0;
  bool event_tap_active_ = false;
  bool voice_to_text_hold_intercept_ = false;
  bool voice_to_text_hold_recording_active_ = false;
  std::set<std::string> pressed_actions_;
  bool left_ctrl_down_ = false;
  bool right_ctrl_down_ = false;
  bool capturing_ = false;
  CaptureCallback capture_callback_;
};

}  // namespace zunt::mac
