// What each hotkey action does: dictation held or toggled, unlimited
// dictation, speak, select command and quick summarize; what a press does
// while paused; and holding a voice action back until the user has
// answered the microphone prompt.

#include <chrono>
#include <utility>

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "desktop/hold_release_intercept.h"
#include "os/system_log.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace acs = app_controller_support;

namespace {

nlohmann::json overlay_state(const char* state) {
  return {{"type", "OVERLAY_STATE"}, {"payload", {{"state", state}}}};
}

bool needs_microphone(const std::string& action) {
  return action == "voice_to_text_unlimited" || action == "select_command" || action == "voice_to_text";
}

}  // namespace

std::string AppController::get_recording_mode() const {
  return settings_store.get_string("behavior.voice_to_text.recordingMode", "hold");
}

void AppController::on_hotkey_action(const std::string& action) {
  last_user_activity_ms = now_ms();
  os::system_log("[AppController] on_hotkey_action: \"", os::escape_for_log(action), "\"");
  if (runtime_paused) {
    on_hotkey_action_while_paused(action);
    return;
  }
  // A press that can stop a running recording goes through even while the
  // prompt is out.
  if (mic_permission_pending && needs_microphone(action) && !voice_to_text_feature.is_recording() &&
      !select_command_feature.is_recording()) {
    defer_hotkey_action_until_mic_permission(action);
    return;
  }
  // The spoken command holds the microphone: a dictation now would record
  // the command and paste it over the selection the command works on.
  if ((action == "voice_to_text" || action == "voice_to_text_unlimited") && select_command_feature.is_recording() &&
      !voice_to_text_feature.is_recording()) {
    os::system_log("[AppController] voice command recording; not starting ", os::escape_for_log(action));
    return;
  }
  if (action == "voice_to_text") {
    on_voice_to_text_press();
  } else if (action == "voice_to_text_unlimited") {
    on_voice_to_text_unlimited_press();
  } else if (action == "select_command") {
    select_command_feature.start();
  } else if (action == "quick_summarize") {
    // A summary runs to completion on its thread; the press returns at once.
    support::ThreadManager::instance().spawn([this] { quick_summarize_feature.start(); });
  } else if (action == "speak") {
    text_to_speech_feature.speak_selected_text();
  }
}

void AppController::defer_hotkey_action_until_mic_permission(const std::string& action) {
  // One prompt at a time. Asking again for every press would replay every
  // press once answered: two toggle presses would start and at once stop.
  mic_gate_action = action;
  if (mic_gate_request_in_flight) return;
  mic_gate_request_in_flight = true;
  std::weak_ptr<int> alive = lifetime_token;
  request_mic_permission_if_needed([this, alive](bool granted) {
    if (!alive.lock()) return;
    mic_gate_request_in_flight = false;
    const std::string waiting = std::exchange(mic_gate_action, std::string());
    if (!granted || !started || waiting.empty()) return;
    // A hold-mode dictation lasts as long as the key is held: if the user
    // let go while the prompt was up, there is nothing to record.
    if (waiting == "voice_to_text" && acs::parse_recording_mode(get_recording_mode()) == SttRecordingMode::hold &&
        !hotkey_manager.is_hotkey_held("voice_to_text")) {
      os::system_log(
          "[AppController] mic permission granted after the hotkey was released; not starting voice_to_text");
      return;
    }
    on_hotkey_action(waiting);
  });
}

void AppController::on_voice_to_text_press() {
  last_hotkey_press_ms = now_ms();
  const std::string mode_text = get_recording_mode();
  const SttRecordingMode mode = acs::parse_recording_mode(mode_text);
  hotkey_manager.set_voice_to_text_hold_intercept(should_enable_hold_release_intercept(mode));

  if (mode == SttRecordingMode::toggle) {
    voice_hold_key_down = false;
    voice_hold_start_in_progress = false;
    const bool ok = voice_to_text_feature.toggle();
    hotkey_manager.set_voice_to_text_hold_recording_active(should_activate_hold_release_intercept(mode, ok));
    if (!ok) {
      os::system_log("[STT_DIAG] start request ignored action=voice_to_text mode=", os::escape_for_log(mode_text));
    }
    return;
  }

  // A stop that an earlier release asked for runs before the new start.
  process_deferred_hold_stop();
  voice_hold_key_down = true;
  voice_hold_start_in_progress = true;
  if (settings_store.get_bool("overlay.enabled", true)) {
    force_overlay_visible_for_stt_start();
    set_overlay_expanded(false);
    send_to_overlay(overlay_state("initializing"));
  }
  const bool start_ok = voice_to_text_feature.start();
  voice_hold_start_in_progress = false;
  const bool key_down = voice_hold_key_down;
  hotkey_manager.set_voice_to_text_hold_recording_active(
      should_activate_hold_release_intercept(mode, start_ok && key_down));
  if (!start_ok) {
    send_to_overlay(overlay_state("idle"));
    schedule_overlay_collapse_if_idle(220);
    os::system_log("[STT_DIAG] start request ignored action=voice_to_text mode=", os::escape_for_log(mode_text));
    return;
  }
  if (key_down || !voice_to_text_feature.is_recording()) return;
  // The key came up while the start ran; the release left the stop to us.
  deferred_hold_stop_pending = true;
  deferred_hold_stop_requested_ms = now_ms();
  process_deferred_hold_stop();
}

void AppController::on_voice_to_text_unlimited_press() {
  last_hotkey_press_ms = now_ms();
  voice_hold_key_down = false;
  voice_hold_start_in_progress = false;
  // An unlimited dictation is never ended by a release; the feature-event
  // sink restores the hold intercept once the recording has ended.
  hotkey_manager.set_voice_to_text_hold_intercept(false);
  hotkey_manager.set_voice_to_text_hold_recording_active(false);
  if (!voice_to_text_feature.toggle_unlimited()) {
    os::system_log("[STT_DIAG] start request ignored action=voice_to_text_unlimited");
  }
}

void AppController::on_hotkey_action_while_paused(const std::string& action) {
  hotkey_manager.set_voice_to_text_hold_recording_active(false);
  voice_hold_key_down = false;
  voice_hold_start_in_progress = false;
  if (action != "voice_to_text" && action != "voice_to_text_unlimited") return;
  if (!settings_store.get_bool("overlay.enabled", true)) return;
  reposition_overlay();
  if (!overlay_webview.is_visible()) overlay_webview.show();
  set_overlay_expanded(true);
  send_to_overlay(overlay_state("error"));
  schedule_overlay_collapse_if_idle(1500);
  std::weak_ptr<int> alive = lifetime_token;
  os::MainLoop::instance().post_after(std::chrono::seconds(1), [this, alive] {
    if (alive.lock() && started) send_to_overlay(overlay_state("idle"));
  });
}

void AppController::on_hotkey_release(const std::string& action) {
  os::system_log("[AppController] on_hotkey_release: \"", os::escape_for_log(action), "\"");
  if (runtime_paused) {
    voice_hold_key_down = false;
    voice_hold_start_in_progress = false;
    hotkey_manager.set_voice_to_text_hold_recording_active(false);
    return;
  }
  if (action != "voice_to_text") return;
  if (get_recording_mode() != "hold") return;  // toggle mode ignores releases
  voice_hold_key_down = false;
  // Released while the start still runs: the press stops the dictation
  // itself once the start has returned.
  if (voice_hold_start_in_progress) return;
  if (!voice_to_text_feature.is_recording()) return;
  hotkey_manager.set_voice_to_text_hold_recording_active(false);
  deferred_hold_stop_pending = true;
  deferred_hold_stop_requested_ms = now_ms();
  // The release never stops the dictation itself: this block or the next
  // tick does, whichever comes first.
  std::weak_ptr<int> alive = lifetime_token;
  os::MainLoop::instance().post([this, alive] {
    if (alive.lock() && started) process_deferred_hold_stop();
  });
}

}  // namespace zunt::mac
