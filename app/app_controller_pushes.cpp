// Everything native code sends to the two web views, and the one sink through
// which the features report.

#include <algorithm>
#include <set>

#include "app/app_controller.h"
#include "os/accessibility.h"
#include "os/screen.h"
#include "os/window.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

// Yields the message's "type" only when the message is an object whose "type" is a string;
// anything else gives an empty string, which matches none of the types tested below.
std::string type_of(const json& message) {
  if (message.is_object()) {
    auto it = message.find("type");
    if (it != message.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Returns a copy of the "payload" object, or an empty object when it is absent or not an object,
// so later lookups through value_or simply fall back.
json payload_of(const json& message) {
  if (message.is_object()) {
    auto it = message.find("payload");
    if (it != message.end() && it->is_object()) return *it;
  }
  return json::object();
}

// A key of the wrong JSON type yields the fallback rather than throwing; for number types only
// integer numbers pass, so a payload value of 12.5 gives the fallback.
template <typename T>
T value_or(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    return it->is_number_integer() ? static_cast<T>(it->get<int64_t>()) : fallback;
  }
}

// Any other state, "idle" or unknown, counts as inactive; "success" and "error" still count as
// active until a later state ends the recording.
bool is_active_recording_state(const std::string& state) {
  return state == "initializing" || state == "recording" || state == "processing" || state == "success" ||
         state == "error";
}

}  // namespace

// Posts to the main loop, so callers on any thread may send; the message is captured by value for
// the later send.
void AppController::send_to_settings(const json& message) {
  post_while_alive(std::chrono::milliseconds(0), [this, message] { settings_webview.send_message(message); });
}

// The state is cached under its mutex before the post, so current_overlay_state_payload reports
// the latest state even before the page has received it; a state message without an object payload
// caches {"state":"idle"}.
void AppController::send_to_overlay(const json& message) {
  if (type_of(message) == "OVERLAY_STATE") {
    json cached = json{{"state", "idle"}};
    if (message.is_object()) {
      auto it = message.find("payload");
      if (it != message.end() && it->is_object()) cached = *it;
    }
    std::lock_guard<std::mutex> guard(overlay_state_mutex);
    overlay_state_payload = std::move(cached);
  }
  post_while_alive(std::chrono::milliseconds(0), [this, message] { overlay_webview.send_message(message); });
}

void AppController::broadcast(const json& message) {
  send_to_settings(message);
  send_to_overlay(message);
}

// Returns a copy under the lock, so any thread may call it.
AppController::json AppController::current_overlay_state_payload() const {
  std::lock_guard<std::mutex> guard(overlay_state_mutex);
  return overlay_state_payload;
}

// Updates the controller's own flags first, then always broadcasts the message unchanged to both
// web views.
void AppController::on_feature_event(const json& message) {
  const std::string type = type_of(message);
  const json payload = payload_of(message);
  if (type == "OVERLAY_TTS_ACTIVE") {
    tts_active = value_or<bool>(payload, "active", false);
  } else if (type == "RECORDING_STATE") {
    const std::string state = value_or<std::string>(payload, "state", "idle");
    // exchange lets only the change from inactive to active force the overlay open; repeated
    // active states, such as recording then processing, only cancel pending collapses by advancing
    // the generation.
    if (is_active_recording_state(state)) {
      const bool was_active = recording_state_active.exchange(true);
      ++overlay_collapse_generation;
      if (!was_active) force_overlay_visible_for_stt_start();
    } else if (recording_state_active.exchange(false)) {
      // The hotkey manager and the controller's hold-to-talk state live on
      // the main thread; a feature reports from its own.
      post_while_alive(std::chrono::milliseconds(0), [this] {
        hotkey_manager.set_voice_to_text_hold_recording_active(false);
        sync_voice_to_text_hotkey_mode();
      });
      // The collapse runs 1500 ms after going inactive unless a newer collapse or an active state
      // advances the generation first.
      schedule_overlay_collapse_if_idle(1500);
    }
  } else if (type == "ACTION_COMPLETE") {
    const auto latency = value_or<int32_t>(payload, "latency_ms", 0);
    const auto total = value_or<int32_t>(payload, "total_ms", 0);
    // A completion with neither figure positive keeps the earlier figures; effective prefers the
    // total, e.g. latency 300 and total 900 give 900, latency 300 and total 0 give 300.
    if (latency > 0 || total > 0) {
      std::lock_guard<std::mutex> guard(latency_mutex);
      latency_ms = latency;
      total_ms = total;
      effective_ms = total > 0 ? total : latency;
      latency_valid = true;
    }
    schedule_overlay_collapse_if_idle(action_complete_collapse_delay_ms(payload));
  }
  broadcast(message);
}

// The backend object is created when missing so that a non-empty ZUNT_TTS_URL can override ttsUrl
// in the sent tree; nothing here writes that override back to the store.
void AppController::send_all_settings() {
  json tree = settings_store.all();
  if (!tree.is_object()) tree = json::object();
  if (!tree.contains("backend") || !tree["backend"].is_object()) tree["backend"] = json::object();
  const std::string tts_url = get_env("ZUNT_TTS_URL");
  if (!tts_url.empty()) tree["backend"]["ttsUrl"] = tts_url;
  broadcast({{"type", "ALL_SETTINGS"}, {"payload", std::move(tree)}});
  send_feature_capabilities();
}

void AppController::send_status() {
  broadcast({{"type", "STATUS"}, {"payload", {{"status", runtime_paused ? "paused" : "running"}, {"latency", 0}}}});
}

// Trust is queried anew on every call and remembered; selection capture is offered exactly when
// accessibility is trusted.
void AppController::send_feature_capabilities() {
  const bool trusted = os::accessibility::is_process_trusted();
  accessibility_granted = trusted;
  broadcast({{"type", "FEATURE_CAPABILITIES"},
             {"payload",
              {{"grpc_compiled", TextToSpeechFeature::is_grpc_compiled()},
               {"accessibility_granted", trusted},
               {"selection_capture_mode_available", trusted}}}});
}

void AppController::send_voice_messages_refresh_required() {
  send_to_settings({{"type", "VOICE_MESSAGES_REFRESH_REQUIRED"}, {"payload", {{"reason", "voice_message_created"}}}});
}

// Reopening always lifts a disabled recovery, but the attempt count is reset only on request.
void AppController::open_settings_window(bool reset_recovery_attempts) {
  settings_recovery_disabled = false;
  if (reset_recovery_attempts) settings_recovery_attempts = 0;
  mark_settings_webview_started();
  settings_webview.show();
  position_settings_window_left();
  send_all_settings();
  send_status();
  send_usage();
}

void AppController::position_settings_window_left() {
  const os::WindowId window = settings_webview.window();
  if (window == 0) return;
  auto screen = os::window::screen(window);
  if (!screen) screen = os::screen::main();
  if (!screen) return;
  const os::Rect area = screen->visible_frame;
  const os::Rect frame = os::window::frame(window);
  // 24 points from the left edge, vertically centred, never outside the
  // visible frame (its left and bottom edges win when the window is larger).
  const double x = std::max(area.x, std::min(area.x + 24, std::max(area.x, area.x + area.width - frame.width)));
  const double y = std::max(area.y, std::min(area.y + (area.height - frame.height) * 0.5,
                                             std::max(area.y, area.y + area.height - frame.height)));
  os::window::set_frame_origin(window, os::Point{x, y});
}

// A cancel wins over everything: 220 ms. A missing or false "success", or result "error", gives
// 1500 ms for dictation and 3000 ms otherwise; success gives 1300 ms and 1500 ms.
int AppController::action_complete_collapse_delay_ms(const json& payload) {
  const auto action = value_or<std::string>(payload, "action", "");
  const auto result = value_or<std::string>(payload, "result", "");
  const bool dictation = action == "voice_to_text" || action == "voice_to_text_unlimited";
  if (result == "cancel" || value_or<std::string>(payload, "reason_code", "") == "cancelled") return 220;
  if (!value_or<bool>(payload, "success", false) || result == "error") return dictation ? 1500 : 3000;
  return dictation ? 1300 : 1500;
}

// The taken set keeps the first occurrence of each name in order, so enabledActions ["summarize",
// "explain"] yield a single "explain"; only speak and explain survive from enabledActions.
AppController::json AppController::get_merged_overlay_actions() const {
  const json tree = settings_store.all();
  json result = json::array();
  std::set<std::string> taken;
  auto take = [&](const std::string& name) {
    if (taken.insert(name).second) result.push_back(name);
  };
  if (tree.is_object()) {
    auto actions = tree.find("enabledActions");
    if (actions != tree.end() && actions->is_array()) {
      for (const auto& element : *actions) {
        if (!element.is_string()) continue;
        std::string name = element.get<std::string>();
        if (name == "summarize") name = "explain";
        if (name == "speak" || name == "explain") take(name);
      }
    }
  }
  // Several command names map onto one overlay action, e.g. "main_points" and "summarize" both
  // give "summarize", while "explain" here gives "clean".
  static const std::pair<const char*, const char*> kCommands[] = {
      {"clean", "clean"},         {"explain", "clean"},     {"rewrite", "rewrite"},
      {"organize", "organize"},   {"summarize", "summarize"}, {"main_points", "summarize"},
      {"translate", "translate"}, {"shorten", "shorten"},   {"shortened", "shorten"},
      {"expand", "expand"},       {"expanded", "expand"},
  };
  // Walks behavior.select_command.enabledCommands; any missing or non-object level leaves commands
  // null, and no commands are added.
  const json* commands = &tree;
  for (const char* key : {"behavior", "select_command", "enabledCommands"}) {
    if (!commands->is_object() || !commands->contains(key)) {
      commands = nullptr;
      break;
    }
    commands = &(*commands)[key];
  }
  if (commands != nullptr && commands->is_array()) {
    for (const auto& element : *commands) {
      if (!element.is_string()) continue;
      const std::string name = element.get<std::string>();
      for (const auto& [from, to] : kCommands) {
        if (name == from) take(to);
      }
    }
  }
  return result;
}

}  // namespace zunt::mac
