#pragma once
// Global hotkeys: reports the press and the release of the combo bound to
// each action, by action name. Main thread only.

#include <functional>
#include <map>
#include <string>

namespace zunt::mac {

struct HotkeySetResult {
  bool ok = false;
  std::string error;
  std::string conflicting_action;
};

class HotkeyManager {
 public:
  using ActionCallback = std::function<void(const std::string& action)>;

  HotkeyManager() = default;
  ~HotkeyManager() { stop(); }
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  void set_callback(ActionCallback callback) { callback_ = std::move(callback); }
  void set_key_up_callback(ActionCallback callback) { key_up_callback_ = std::move(callback); }
  void set_disabled(bool disabled) { disabled_ = disabled; }
  void set_voice_to_text_hold_intercept(bool intercept) { voice_to_text_hold_intercept_ = intercept; }
  void set_voice_to_text_hold_recording_active(bool active) { voice_to_text_hold_recording_active_ = active; }

  HotkeySetResult set_hotkey(const std::string& action, const std::string& combo);
  void clear_hotkey(const std::string& action) { hotkeys_.erase(action); }
  std::string get_hotkey(const std::string& action) const;

  bool start();
  void stop() { started_ = false; }

  bool is_started() const { return started_; }
  bool is_disabled() const { return disabled_; }
  bool voice_to_text_hold_intercept() const { return voice_to_text_hold_intercept_; }
  bool voice_to_text_hold_recording_active() const { return voice_to_text_hold_recording_active_; }

 private:
  std::map<std::string, std::string> hotkeys_;
  ActionCallback callback_;
  ActionCallback key_up_callback_;
  bool disabled_ = false;
  bool started_ = false;
  bool voice_to_text_hold_intercept_ = false;
  bool voice_to_text_hold_recording_active_ = false;
};

}  // namespace zunt::mac
