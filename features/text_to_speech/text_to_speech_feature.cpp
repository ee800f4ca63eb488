/*
 * Runs speak, summarize-and-speak and preview requests one at a time. A request admitted through
 * busy_ gets a fresh epoch and cancel flag and runs as a job on a ThreadManager thread, which
 * reports through overlay-state and action-complete events sent to the message callback. cancel()
 * reaches the current job through its flag and through the client, ring buffer and run state
 * registered under stream_mutex_. A count of running jobs lets the destructor wait until every job
 * has returned.
 */
#include "features/text_to_speech/text_to_speech_feature.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "desktop/selection_service.h"
#include "features/shared/feature_events.h"
#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/explain_request.h"
#include "features/text_to_speech/streaming_run_state.h"
#include "features/text_to_speech/synthesis_stream_client.h"
#include "support/logging.h"
#include "support/settings_store.h"
#include "support/text_utils.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace {

using Clock = std::chrono::steady_clock;
using support::logging::Level;
using features::action_complete_event;
using features::overlay_state_event;

constexpr std::size_t kMinSelectionChars = 3;
// A selection the application was still settling gets one more look.
constexpr auto kCaptureRetryPause = std::chrono::milliseconds(35);

void log_info(const std::string& message) {
  if (support::logging::should_log(Level::INFO)) support::logging::write(Level::INFO, "TextToSpeech", message);
}
void log_warn(const std::string& message) { support::logging::write(Level::WARN, "TextToSpeech", message); }

// Maps a preset name to a speed: 0.85 for the two quality presets, 1.2 for "fast", and 1.0 for
// "standard" or any unknown name.
float speed_of_preset(const std::string& preset) {
  if (preset == "high_quality" || preset == "natural") return 0.85f;
  if (preset == "fast") return 1.2f;
  return 1.0f;
}

struct JobOutcome {
  const char* result;
  std::string message;
  const char* reason_code;
};

// Checks run in priority order: a cancel wins even over a successful result. The two known error
// strings are matched exactly to get their own reason codes; any other error keeps its text under
// "tts_failed".
JobOutcome job_outcome(bool ok, bool cancelled, bool translation_fallback, const std::string& error) {
  if (cancelled) return {"cancel", "Cancelled", "cancelled"};
  if (ok && translation_fallback) {
    return {"success", "Playback complete (translation unavailable; used original text)", "translation_fallback"};
  }
  if (ok) return {"success", "Playback complete", "ok"};
  if (error == "Streaming TTS is disabled") return {"error", error, "streaming_disabled"};
  if (error == "TTS service not configured") return {"error", error, "tts_service_not_configured"};
  if (error.empty()) return {"error", "Playback failed", "tts_failed"};
  return {"error", error, "tts_failed"};
}

// The result and total time are also written into the payload, beside what action_complete_event
// fills in.
nlohmann::json tts_action_complete(bool success, const JobOutcome& outcome, std::int32_t total_ms) {
  nlohmann::json event = action_complete_event({"tts", success, outcome.message, outcome.reason_code, 0, total_ms});
  event["payload"]["result"] = outcome.result;
  event["payload"]["total_ms"] = total_ms;
  return event;
}

}  // namespace

TextToSpeechFeature::TextToSpeechFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                         SelectionService& selection)
    : settings_(settings),
      entitlements_(entitlements),
      http_(http),
      selection_(selection),
      voice_(settings.get_string("playbackVoice", "en-US-Chirp3-HD-Aoede")),
      speed_preset_(settings.get_string("speedPreset", "standard")),
      speed_(static_cast<float>(settings.get_double("ttsSpeed", 1.0))),
      streaming_enabled_(settings.get_bool("streamingTts", true)) {
  // Started here and stopped only at the end of the destructor, so every job may use the playback
  // engine.
  if (!playback_.is_running()) playback_.start();
}

TextToSpeechFeature::~TextToSpeechFeature() {
  // Cancelling first sends any running job down its cancel path, which is what bounds the wait
  // below.
  cancel();
  {
    // A job's own waits are bounded (the token calls' time-outs, two
    // seconds after a cancel), so this ends; it must, since the job uses
    // the feature to its last line.
    std::unique_lock<std::mutex> lock(jobs_mutex_);
    jobs_changed_.wait(lock, [this] { return jobs_running_ == 0; });
  }
  playback_.stop();
}

void TextToSpeechFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void TextToSpeechFeature::set_voice(const std::string& voice) {
  std::lock_guard<std::mutex> guard(mutex_);
  voice_ = voice;
}

void TextToSpeechFeature::set_speed_preset(const std::string& preset) {
  std::lock_guard<std::mutex> guard(mutex_);
  speed_preset_ = preset;
  speed_ = speed_of_preset(preset);
}

float TextToSpeechFeature::clamp_speed(float speed) {
  // NaN would pass through std::clamp unchanged, so it is mapped to the normal speed first.
  if (std::isnan(speed)) return 1.0f;
  return std::clamp(speed, kMinSpeed, kMaxSpeed);
}

void TextToSpeechFeature::set_tts_speed(float speed) {
  std::lock_guard<std::mutex> guard(mutex_);
  speed_ = clamp_speed(speed);
}

void TextToSpeechFeature::set_streaming_enabled(bool enabled) { streaming_enabled_ = enabled; }

std::string TextToSpeechFeature::voice() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return voice_;
}

std::string TextToSpeechFeature::speed_preset() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return speed_preset_;
}

float TextToSpeechFeature::speed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return speed_;
}

std::string TextToSpeechFeature::call_explain_endpoint(const std::string& text, const std::string& mode,
                                                       bool& translation_fallback) {
  return tts_detail::call_explain_endpoint(http_, entitlements_, settings_, text, mode, translation_fallback);
}

// ---- Events ------------------------------------------------------------------

void TextToSpeechFeature::emit(const nlohmann::json& message) {
  FeatureMessageCallback callback;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The callback is copied under the lock and called outside it, so a callback that calls a
    // setter or sets a new callback does not deadlock on mutex_.
    callback = callback_;
  }
  if (callback) callback(message);
}

void TextToSpeechFeature::emit_overlay_state(const std::string& state, const std::string& error_code) {
  emit(overlay_state_event(state, error_code));
}

void TextToSpeechFeature::emit_tts_active(bool active) {
  emit({{"type", "OVERLAY_TTS_ACTIVE"}, {"payload", {{"active", active}}}});
}

// ---- Requests ----------------------------------------------------------------

void TextToSpeechFeature::speak_selected_text() {
  speak_selection("speak", "Speak selected text failed because no selection was available");
}

void TextToSpeechFeature::summarize_and_speak() {
  speak_selection("explain", "Summarize and speak failed because no selection was available");
}

void TextToSpeechFeature::speak_selection(const std::string& mode, const char* missing_log) {
  // A failed or empty capture is retried once after a short pause; a second failure ends the
  // request with an error event and no job.
  SelectionResult selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  if (!selection.ok || selection.text.empty()) {
    std::this_thread::sleep_for(kCaptureRetryPause);
    selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  }
  if (selection.ok && !selection.text.empty()) {
    // A busy refusal from speak_text_internal is ignored here, so a selection spoken while another
    // stream runs emits nothing.
    speak_text_internal(selection.text, mode);
    return;
  }
  log_warn(missing_log);
  emit_overlay_state("error", "tts_unavailable");
  emit(tts_action_complete(false, {"error", "Select text first", "selection_missing"}, 0));
}

bool TextToSpeechFeature::speak_text(const std::string& text) { return speak_text_internal(text, "speak"); }

bool TextToSpeechFeature::speak_text_for_onboarding_preview(const std::string& text) {
  return speak_text_internal(text, "preview");
}

bool TextToSpeechFeature::speak_text_internal(const std::string& raw_text, const std::string& mode) {
  if (raw_text.empty()) return false;
  // exchange returns the old value, so of two racing requests only one is admitted. The flag is
  // cleared by run_job or by the thread-failure path below.
  if (busy_.exchange(true)) {
    log_info("Ignored speak request while another stream was already active");
    return false;
  }
  // A selection cut inside a character must not reach the strict JSON
  // writers of the job's requests.
  const std::string text = support::sanitize_utf8(raw_text);
  log_info("Starting playback mode=" + mode + " chars=" + std::to_string(text.size()));
  cancel_requested_.store(false);
  // Handed to the job, which passes it to clear_active_stream_state so that it drops only stream
  // handles that are still its own.
  const uint64_t epoch = ++epoch_;
  // A fresh flag for each job: cancel() sets whichever flag is current, and each job checks only
  // its own.
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> guard(request_mutex_);
    current_cancel_flag_ = cancel_flag;
  }
  emit_overlay_state("processing", "");
  emit_tts_active(true);

  // Counted before the spawn, so the destructor cannot miss a job that has been handed to a thread
  // but has not started yet.
  job_started();
  try {
    // Text and mode are captured by value. `this` is captured raw, and the destructor's wait for
    // jobs_running_ keeps it valid.
    support::ThreadManager::instance().spawn([this, text, mode, epoch, cancel_flag] {
      run_job(text, mode, epoch, cancel_flag);
      job_ended();
    });
  } catch (const std::system_error& e) {
    // Nothing will end this request but us: undo the admission and say so.
    job_ended();
    log_warn(std::string("Playback failed mode=") + mode + " error=no thread for the job (" + e.what() + ")");
    {
      std::lock_guard<std::mutex> guard(request_mutex_);
      if (current_cancel_flag_ == cancel_flag) current_cancel_flag_.reset();
    }
    busy_.store(false);
    emit_tts_active(false);
    emit_overlay_state("error", "tts_unavailable");
    emit(tts_action_complete(false, {"error", "Could not start speech", "tts_failed"}, 0));
    return false;
  }
  return true;
}

void TextToSpeechFeature::run_job(const std::string& text, const std::string& mode, uint64_t epoch,
                                  const CancelFlag& cancel_flag) {
  const Clock::time_point started = Clock::now();
  bool translation_fallback = false;
  std::string error;
  const bool ok = speak_via_google_tts_streaming(text, mode, epoch, cancel_flag, translation_fallback, error);
  // A cancel counts if the job's own flag was set, or if the streaming path reported the lowercase
  // error "cancelled".
  const bool cancelled = cancel_seen(cancel_flag) || error == "cancelled";
  const auto total_ms = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());

  // Cleared before any event is sent, so a listener that reacts to the completion may already
  // start the next request.
  busy_.store(false);
  emit_tts_active(false);
  if (cancelled) {
    emit_overlay_state("idle", "");
  } else if (ok) {
    emit_overlay_state("success", "");
  } else {
    emit_overlay_state("error", "tts_unavailable");
  }
  emit(tts_action_complete(ok && !cancelled, job_outcome(ok, cancelled, translation_fallback, error), total_ms));

  if (cancelled) {
    log_info("Playback cancelled mode=" + mode);
  } else if (ok) {
    log_info("Playback completed mode=" + mode);
  } else {
    log_warn("Playback failed mode=" + mode + " error=" + error);
  }
  std::lock_guard<std::mutex> guard(request_mutex_);
  if (current_cancel_flag_ == cancel_flag) current_cancel_flag_.reset();
}

void TextToSpeechFeature::job_started() {
  std::lock_guard<std::mutex> guard(jobs_mutex_);
  ++jobs_running_;
}

void TextToSpeechFeature::job_ended() {
  // Notified under the lock: the destruction may end the feature, condition
  // variable included, as soon as it sees the count reach 0.
  std::lock_guard<std::mutex> guard(jobs_mutex_);
  --jobs_running_;
  jobs_changed_.notify_all();
}

// ---- Cancellation --------------------------------------------------------------

void TextToSpeechFeature::cancel() {
  log_info("Cancelling active playback");
  cancel_requested_.store(true);
  CancelFlag flag;
  {
    std::lock_guard<std::mutex> guard(request_mutex_);
    flag = current_cancel_flag_;
  }
  // The job's own flag is set as well, so the job still sees this cancel after a new request
  // resets cancel_requested_.
  if (flag) flag->store(true);
  std::shared_ptr<tts_detail::GoogleTtsGrpcClient> client;
  std::shared_ptr<tts_detail::AudioRingBuffer> ring;
  std::shared_ptr<StreamingRunState> run;
  {
    std::lock_guard<std::mutex> guard(stream_mutex_);
    // The copies keep the objects alive even if the job clears its handles meanwhile, and none of
    // the calls below runs with stream_mutex_ held.
    client = active_client_;
    ring = active_ring_;
    run = active_run_;
  }
  // The stages of the active stream are told in turn: the network call, the ring buffer, the
  // playback engine and the run state. A handle that was not registered is skipped.
  if (client) client->cancel();
  if (ring) ring->signal_end();
  playback_.cancel_all();
  if (run) run->wake();
}

void TextToSpeechFeature::set_active_stream_state(std::shared_ptr<tts_detail::GoogleTtsGrpcClient> client,
                                                  std::shared_ptr<tts_detail::AudioRingBuffer> ring,
                                                  std::shared_ptr<StreamingRunState> run) {
  std::lock_guard<std::mutex> guard(stream_mutex_);
  active_client_ = std::move(client);
  active_ring_ = std::move(ring);
  active_run_ = std::move(run);
}

void TextToSpeechFeature::clear_active_stream_state(uint64_t epoch) {
  // A job whose epoch is no longer active returns without touching the handles, which may belong
  // to a newer job.
  if (!is_epoch_active(epoch)) return;
  std::shared_ptr<tts_detail::GoogleTtsGrpcClient> client;
  std::shared_ptr<tts_detail::AudioRingBuffer> ring;
  std::shared_ptr<StreamingRunState> run;
  {
    std::lock_guard<std::mutex> guard(stream_mutex_);
    // Moving the handles out leaves the members empty, so a later cancel finds nothing to act on.
    client = std::move(active_client_);
    ring = std::move(active_ring_);
    run = std::move(active_run_);
  }
  // Released outside the lock: the last owner of a client joins its thread.
}

}  // namespace zunt::mac
