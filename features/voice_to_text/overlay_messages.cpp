// What the dictation tells the overlay and the rest of the application.
// Each message goes to the callback at once, on the emitting thread; the
// receiver hands it on to the views without waiting for them. Partial
// transcripts alone go through the overlay text relay, from the thread that
// reads the stream, and are delivered on the relay's.

#include <nlohmann/json.hpp>

#include "features/shared/error_texts.h"
#include "features/voice_to_text/voice_to_text_feature.h"

namespace zunt::mac {

namespace {

using json = nlohmann::json;

// Errors come in bursts (a dead connection fails every start); one desktop
// notification per burst is enough.
constexpr int64_t kSystemNotificationIntervalMs = 10000;

json message(const char* type, json payload) { return json{{"type", type}, {"payload", std::move(payload)}}; }

std::string overlay_state_for(const std::string& state) {
  for (const char* known : {"initializing", "recording", "processing", "success", "error"}) {
    if (state == known) return state;
  }
  return "idle";
}

}  // namespace

void VoiceToTextFeature::set_message_callback(FeatureMessageCallback callback) {
  FeatureMessageCallback old;
  {
    std::lock_guard<std::mutex> guard(message_callback_mutex_);
    old = std::exchange(message_callback_, std::move(callback));
  }
  // `old` goes here, outside the lock: its captures may be heavy.
}

void VoiceToTextFeature::emit(const json& message) {
  FeatureMessageCallback callback;
  {
    std::lock_guard<std::mutex> guard(message_callback_mutex_);
    callback = message_callback_;
  }
  if (callback) callback(message);
}

void VoiceToTextFeature::emit_recording_state(const std::string& state) {
  // A live text not yet shown is older than the state: it would show words
  // of a recording the overlay has moved on from.
  overlay_text_relay_.settle();
  emit(message("RECORDING_STATE", {{"state", state}}));
  emit(message("OVERLAY_STATE", {{"state", overlay_state_for(state)}}));
}

void VoiceToTextFeature::emit_overlay_error(const std::string& code) {
  overlay_text_relay_.settle();
  emit(message("RECORDING_STATE", {{"state", "error"}}));
  const ui::ErrorInfo info = ui::error_detail_for(code);
  json overlay = {{"state", "error"}};
  if (!info.title.empty()) overlay["error_label"] = info.title;
  emit(message("OVERLAY_STATE", std::move(overlay)));
  if (info.category == 0 || info.message.empty()) return;
  const int64_t now = monotonic_now_ms();
  int64_t last = last_system_notification_ms_.load();
  // Of two errors racing inside the window, only the one whose swap lands
  // notifies.
  if (now - last < kSystemNotificationIntervalMs || !last_system_notification_ms_.compare_exchange_strong(last, now)) {
    return;
  }
  emit(message("SYSTEM_NOTIFICATION", {{"title", info.feature_label},
                                       {"message", info.message},
                                       {"level", info.category == 2 ? "warning" : "error"}}));
}

void VoiceToTextFeature::emit_audio_level(float level) { emit(message("OVERLAY_AUDIO_LEVEL", {{"level", level}})); }

void VoiceToTextFeature::emit_timer_seconds(int seconds) { emit(message("OVERLAY_TIMER", {{"seconds", seconds}})); }

void VoiceToTextFeature::emit_overlay_transcript(const std::string& text) {
  overlay_text_relay_.settle();
  deliver_overlay_transcript(text);
}

void VoiceToTextFeature::deliver_overlay_transcript(const std::string& text) {
  emit(message("OVERLAY_TRANSCRIPT", {{"text", text}}));
}

}  // namespace zunt::mac
