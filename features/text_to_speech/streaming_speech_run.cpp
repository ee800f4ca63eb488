// One utterance of the speak feature: the optional explain or translate
// step, the synthesis token, the audio path (ring buffer and resampler),
// playback queued first, then the synthesis stream; the wait for both to
// end, cancellation, the time-out and the usage report.
//
// Runs on the job thread. The stream thread calls on_audio and on_done, the
// playback thread on_start and on_complete; each checks the request's epoch
// first, so callbacks of a superseded utterance do nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/text_to_speech/audio_resampler.h"
#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/explain_request.h"
#include "features/text_to_speech/streaming_run_state.h"
#include "features/text_to_speech/synthesis_stream_client.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "features/text_to_speech/tts_service_requests.h"
#include "features/text_to_speech/tts_tokens.h"
#include "features/text_to_speech/tts_usage_report.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/logging.h"
#include "support/settings_store.h"
#include "support/text_utils.h"

namespace zunt::mac {

namespace {

using namespace std::chrono_literals;
using support::logging::Level;

// 48000 samples of 2 bytes is 96000 bytes per second, and 524288 / 96000 is about 5.46 s.
constexpr std::size_t kRingBytes = 524288;  // about 5.5 s of 48 kHz mono 16-bit
// The stream delivers 24 kHz; the resampler doubles it for the 48 kHz playback job.
constexpr int kSynthesisRate = 24000;
constexpr int kPlaybackRate = 48000;
constexpr int kDeadlineMarginSeconds = 15;
// Upper bound on the whole wait; past it the run is ended as a time-out.
constexpr auto kRunLimit = 900s;
// After a cancel, the callbacks get this long to record the cancel themselves before the job
// thread does it.
constexpr auto kCancelGrace = 2s;

void log_warn(const std::string& message) { support::logging::write(Level::WARN, "TextToSpeech", message); }

// The stream's deadline from the reservation's expiry, leaving a margin to
// report in; 0 (the client's own choice) when too little time is left.
int deadline_from_expiry(const tts_detail::TtsTokenReservation& reservation) {
  // A default time point means the reply had no such expiry; the reservation's own expiry is
  // preferred over the token's.
  const tts_detail::TtsTimePoint unset{};
  const tts_detail::TtsTimePoint basis =
      reservation.reservation_expires_at != unset ? reservation.reservation_expires_at : reservation.expires_at;
  if (basis == unset) return 0;
  const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(basis - std::chrono::system_clock::now());
  // With 100 s remaining the deadline is 85 s; with 15 s or less the client picks its own.
  if (remaining.count() <= kDeadlineMarginSeconds) return 0;
  const auto deadline = static_cast<int>(remaining.count() - kDeadlineMarginSeconds);
  os::system_log_to_stdout("[TTS] gRPC deadline from token expiry: ", deadline, "s (remaining=",
                           static_cast<long long>(remaining.count()), "s, margin=", kDeadlineMarginSeconds, "s)");
  return deadline;
}

// Queues all of `samples` into the ring, waiting for room, unless told to
// stop first. A blocking enqueue that takes nothing means the ring has
// ended or failed: nothing more will go in.
void enqueue_all(tts_detail::AudioRingBuffer& ring, const std::vector<int16_t>& samples,
                 const std::function<bool()>& stop) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  const std::size_t length = samples.size() * sizeof(int16_t);
  std::size_t position = 0;
  while (position < length) {
    if (stop()) return;
    // Returns how many bytes went in, so a partial write just moves `position` on and loops.
    const std::size_t written = ring.enqueue(bytes + position, length - position, false);
    // Zero bytes taken ends the loop; otherwise an ended ring would spin here forever.
    if (written == 0) return;
    position += written;
  }
}

}  // namespace

// The voice and speed are read once, so that the reservation and the stream
// agree however the settings change meanwhile.
struct TextToSpeechFeature::StreamAccess {
  std::string voice_name;
  float speaking_speed = 1.0f;
  std::string access_token;
  // Empty for a preview, which holds no reservation and is never reported.
  std::string reservation_id;
  int deadline_seconds = 0;  // 0: the client's own choice
};

// Returns true only when both the stream and the playback ended well. Every early failure after
// access is obtained sends an "error" report, so a reservation never goes unreported.
bool TextToSpeechFeature::speak_via_google_tts_streaming(const std::string& text, const std::string& mode,
                                                         uint64_t epoch, const CancelFlag& cancel_flag,
                                                         bool& translation_fallback, std::string& error) {
  const auto fail = [&error](const std::string& why) {
    error = why;
    return false;
  };
  if (!streaming_enabled_.load()) {
    log_warn("Streaming playback skipped because streaming TTS is disabled");
    return fail("Streaming TTS is disabled");
  }
  const std::string base_url = tts_detail::tts_base_url(entitlements_);
  if (base_url.empty()) {
    log_warn("Streaming playback skipped because the TTS service is not configured");
    return fail("TTS service not configured");
  }

  // Text rewritten by explain or translate replaces the input. An empty rewrite falls back to the
  // original text.
  const std::string to_speak = text_to_speak(text, mode, translation_fallback);
  StreamAccess access;
  if (!obtain_stream_access(base_url, mode, to_speak, access, error)) return false;

  // Shared with the callbacks, which can outlive this call on the stream and playback threads.
  auto state = std::make_shared<StreamingRunState>();
  const UsageReport report = usage_report_for(state, base_url, access.reservation_id);

  auto ring = std::make_shared<tts_detail::AudioRingBuffer>(kRingBytes);
  auto resampler = std::make_shared<tts_detail::AudioResampler>(kSynthesisRate, kPlaybackRate, 1);
  // The reservation is already held, so it is reported as an error before returning.
  if (!resampler->is_valid()) {
    report("error", false, 0, 0, 0);
    return fail("Failed to initialize audio resampler");
  }
  auto client = std::make_shared<tts_detail::GoogleTtsGrpcClient>(access.access_token);
  // If start fails, `submit_stream` returns 0 and the start below reports the failure.
  if (!playback_.is_running()) playback_.start();
  set_active_stream_state(client, ring, state);

  if (!start_playback_and_stream(state, client, ring, resampler, to_speak, access, epoch, cancel_flag, report)) {
    report("error", false, 0, 0, 0);
    clear_active_stream_state(epoch);
    return fail("Failed to start playback worker");
  }
  // Blocks until an outcome is written, the time-out hits, or a cancel goes unanswered past the
  // grace period.
  wait_for_run_end(*state, *client, *ring, cancel_flag, report, error);

  bool success = false;
  bool cancelled = false;
  std::string outcome_error;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    success = state->success;
    cancelled = state->cancelled;
    outcome_error = state->error;
  }
  clear_active_stream_state(epoch);
  // A time-out message set by `wait_for_run_end` takes priority over the stored outcome.
  if (!success && error.empty()) error = cancelled ? "cancelled" : outcome_error;
  return success;
}

std::string TextToSpeechFeature::text_to_speak(const std::string& text, const std::string& mode,
                                               bool& translation_fallback) {
  translation_fallback = false;
  std::string rewritten;
  if (mode == "explain") {
    rewritten = call_explain_endpoint(text, "explain", translation_fallback);
  } else if (mode == "speak" && !resolve_explain_target_language(settings_).empty()) {
    rewritten = call_explain_endpoint(text, "translate", translation_fallback);
  }
  // An empty rewrite (no rewrite asked, or a failed call) falls back to the original text.
  return rewritten.empty() ? text : rewritten;
}

bool TextToSpeechFeature::obtain_stream_access(const std::string& base_url, const std::string& mode,
                                               const std::string& to_speak, StreamAccess& access,
                                               std::string& error) {
  access.voice_name = voice();
  access.speaking_speed = speed();
  const int text_length = static_cast<int>(to_speak.size());
  // A preview gets a plain token: no reservation id, and deadline 0.
  if (mode == "preview") {
    return tts_detail::fetch_tts_preview_token(http_, entitlements_, base_url, access.voice_name,
                                               access.speaking_speed, text_length, access.access_token, error);
  }
  tts_detail::TtsTokenReservation reservation;
  if (!tts_detail::fetch_tts_reservation(http_, entitlements_, settings_, base_url, access.voice_name,
                                         access.speaking_speed, "streaming", text_length,
                                         support::count_words(to_speak), reservation, error)) {
    return false;
  }
  access.access_token = reservation.access_token;
  access.reservation_id = reservation.reservation_id;
  // Depends on the current time, so it is computed right after the reservation arrives.
  access.deadline_seconds = deadline_from_expiry(reservation);
  return true;
}

TextToSpeechFeature::UsageReport TextToSpeechFeature::usage_report_for(const std::shared_ptr<StreamingRunState>& state,
                                                                       const std::string& base_url,
                                                                       const std::string& reservation_id) {
  // The session token is read now, not when the report fires, which may be on another thread.
  return [this, state, base_url, reservation_id, session_token = http_.session_token()](
             const char* status, bool text_sent, int32_t audio_ms, int32_t latency_ms, int32_t total_ms) {
    // Previews are never reported. The exchange lets only the first of the three threads that may
    // report actually send.
    if (reservation_id.empty() || state->report_sent.exchange(true)) return;
    tts_detail::complete_tts_request_async(entitlements_, base_url, reservation_id, status, text_sent, audio_ms,
                                           latency_ms, total_ms, session_token,
                                           settings_.get_bool("privacy.noStorage", false));
  };
}

bool TextToSpeechFeature::start_playback_and_stream(const std::shared_ptr<StreamingRunState>& state,
                                                    const std::shared_ptr<tts_detail::GoogleTtsGrpcClient>& client,
                                                    const std::shared_ptr<tts_detail::AudioRingBuffer>& ring,
                                                    const std::shared_ptr<tts_detail::AudioResampler>& resampler,
                                                    const std::string& to_speak, const StreamAccess& access,
                                                    uint64_t epoch, const CancelFlag& cancel_flag,
                                                    const UsageReport& report) {
  // True once a newer utterance holds the epoch or a cancel has been seen. It stops the audio feed
  // and its waits for ring space.
  const auto superseded = [this, epoch, cancel_flag] { return !is_epoch_active(epoch) || cancel_seen(cancel_flag); };

  auto on_start = [this, epoch] {
    if (is_epoch_active(epoch)) emit_overlay_state("success", "");
  };
  auto on_complete = [this, state, ring, epoch, cancel_flag, report] {
    // Once an outcome exists, the late playback end changes nothing.
    if (state->finished.load()) return;
    // Set before the epoch check, so `on_done` sees that playback has ended even for a superseded
    // run.
    state->playback_completed.store(true);
    if (!is_epoch_active(epoch)) return;
    const bool text_sent = state->text_sent.load();
    if (ring->error_flag.load()) {
      std::string why = ring->get_error();
      if (why.empty()) why = "Streaming playback error";
      report("error", text_sent, state->audio_duration_ms.load(), state->latency_ms.load(), 0);
      state->finish(false, false, why);
      return;
    }
    // Playback stopped by a cancel is no finished utterance, even when the
    // stream had already delivered all of it.
    if (cancel_seen(cancel_flag)) {
      report("cancel", text_sent, state->audio_duration_ms.load(), state->latency_ms.load(), 0);
      state->finish(false, true, "cancelled");
      return;
    }
    // If the stream has not ended yet, `on_done` finishes the run when it sees
    // `playback_completed`. If both end at once, both may get past their checks; `report_sent` and
    // `finish`'s first-wins keep the outcome single.
    if (!state->stream_completed.load()) return;
    report("success", text_sent, state->audio_duration_ms.load(), state->latency_ms.load(), state->elapsed_ms());
    state->finish(true, false, "");
  };
  auto on_audio = [state, ring, resampler, superseded](const int16_t* samples, std::size_t count) {
    if (superseded()) return;
    // Only the first chunk sets the latency mark and counts the text as sent.
    if (!state->first_audio_seen.exchange(true)) {
      state->first_audio_time = StreamingRunState::Clock::now();
      state->text_sent.store(true);
    }
    // Counted at the 24 kHz input rate; the duration below depends on that.
    state->samples_received.fetch_add(count);
    const std::vector<int16_t> resampled = resampler->process(samples, count);
    if (!resampled.empty()) enqueue_all(*ring, resampled, superseded);
  };
  auto on_done = [this, state, ring, resampler, epoch, cancel_flag, report, superseded](bool ok,
                                                                                       const std::string& message) {
    if (state->finished.load() || !is_epoch_active(epoch)) return;
    const bool text_sent = state->text_sent.load();
    // Zero when no audio ever arrived.
    const int32_t latency = text_sent ? static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 state->first_audio_time - state->start_time)
                                                                 .count())
                                      : 0;
    // 48000 input samples at 24 kHz give 2000 ms.
    const auto duration = static_cast<int32_t>(state->samples_received.load() * 1000 / kSynthesisRate);
    state->latency_ms.store(latency);
    state->audio_duration_ms.store(duration);

    // Flushed before `signal_end`, so the resampler's held-back end of the speech still gets
    // played.
    const std::vector<int16_t> tail = resampler->flush();
    if (!tail.empty()) enqueue_all(*ring, tail, superseded);
    // Lets playback drain what is left and then end its job.
    ring->signal_end();

    std::string why = message;
    bool stream_ok = ok;
    // The stream ended well, but the ring carries an error; that error takes over as the message.
    if (ok && ring->error_flag.load()) {
      stream_ok = false;
      if (why.empty()) why = ring->get_error();
      if (why.empty()) why = "Streaming playback error";
    }
    if (cancel_seen(cancel_flag) || message == "Cancelled") {
      report("cancel", text_sent, duration, latency, 0);
      // Ends the playback job now, since the run is already decided and the rest of the audio is
      // not wanted.
      playback_.cancel_all();
      state->finish(false, true, "cancelled");
      return;
    }
    if (stream_ok) {
      state->stream_completed.store(true);
      // Playback is still draining; its `on_complete` finishes the run with success.
      if (!state->playback_completed.load()) return;
      report("success", text_sent, duration, latency, state->elapsed_ms());
      state->finish(true, false, "");
      return;
    }
    report("error", text_sent, duration, latency, 0);
    playback_.cancel_all();
    state->finish(false, false, why.empty() ? "Streaming failed" : why);
  };

  // Playback is queued before the stream starts, so the job is already waiting when the first
  // audio lands. A 0 id means the worker is not running.
  const uint64_t job = playback_.submit_stream(ring, tts_detail::AudioFormat{kPlaybackRate, 1, 16}, on_start,
                                               on_complete);
  if (job == 0) return false;
  client->start_stream(to_speak, access.voice_name, access.speaking_speed, on_audio, on_done, access.deadline_seconds);
  return true;
}

void TextToSpeechFeature::wait_for_run_end(StreamingRunState& state, tts_detail::GoogleTtsGrpcClient& client,
                                           tts_detail::AudioRingBuffer& ring, const CancelFlag& cancel_flag,
                                           const UsageReport& report, std::string& error) {
  // Returns the predicate's value at the end, so false means the limit passed with no outcome.
  const auto wait_until = [&](std::chrono::steady_clock::duration limit, bool stop_on_cancel) {
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.condition.wait_for(lock, limit, [&] {
      return state.done.load() || (stop_on_cancel && cancel_seen(cancel_flag));
    });
  };
  // The wait ends early on a cancel so that the stream and playback can be torn down.
  wait_until(kRunLimit, true);
  if (!state.done.load() && cancel_seen(cancel_flag)) {
    client.cancel();
    ring.signal_end();
    playback_.cancel_all();
    // The grace wait ignores the cancel flag; it waits only for a callback to write the outcome.
    if (!wait_until(kCancelGrace, false)) {
      report("cancel", state.text_sent.load(), state.audio_duration_ms.load(), state.latency_ms.load(), 0);
      state.finish(false, true, "cancelled");
    }
  }
  // No outcome after the full limit: the run ends as a time-out and all of its parts are stopped.
  if (!state.done.load()) {
    error = "TTS stream timed out";
    client.cancel();
    ring.signal_end();
    playback_.cancel_all();
    report("error", state.text_sent.load(), 0, 0, state.elapsed_ms());
    state.finish(false, false, error);
  }
}

}  // namespace zunt::mac
