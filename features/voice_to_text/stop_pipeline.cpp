// Ending a dictation on the caller's thread: the switch to "processing",
// the too-short rule, and the hand-over to the stop worker, which does
// everything that waits for the network. Also the step that keeps the
// session for the next recording or closes it.

#include <chrono>
#include <utility>

#include "features/voice_to_text/stop_job.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "features/shared/wav_file.h"
#include "os/system_log.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

// A hold shorter than this was a slip of the finger, not speech.
constexpr int32_t kMinHoldMs = 300;
// 50 ms of 16 kHz 16-bit mono audio.
constexpr uint64_t kMinSpeechBytes = 1600;
// A healthy service answers a commit of a fraction of a second well within
// this, even on a busy machine; one slower is not trusted with the next
// recording. Quitting ends the wait at once.
constexpr auto kShortHoldCommitWait = std::chrono::milliseconds(2500);
constexpr std::chrono::seconds kSafetyTimeout{15};
constexpr std::chrono::seconds kUnlimitedSafetyTimeout{30};

}  // namespace

bool VoiceToTextFeature::stop_internal() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (!recording_.exchange(false)) return false;
  stop_completed_ = false;
  stop_requested_ = true;
  const uint64_t generation = session_generation_.load();
  const bool unlimited = unlimited_mode_.load();

  StopJob job;
  job.action = unlimited ? "voice_to_text_unlimited" : "voice_to_text";
  job.generation = generation;
  job.ticket = std::make_shared<StopTicket>();
  stop_metering();
  {
    std::lock_guard<std::mutex> guard(auto_commit_mutex_);
    auto_commit_running_ = false;
  }
  auto_commit_cv_.notify_all();
  os::system_log("[STT_DIAG] stop_enter state=processing");
  emit_recording_state("processing");
  // The microphone is the user's again at once.
  stop_capture_engine();

  const int64_t stopped_ms = now_ms();
  job.no_store = settings_.get_bool("privacy.noStorage", false);
  job.account_id = settings_.get_string("license.accountId", "");
  job.wav_path = recording_path_;
  job.insert_mode = settings_.get_string("behavior.voice_to_text.insertMode", "paste");
  job.target = recording_app_context_;

  const std::shared_ptr<VoiceToTextStreamingState> state = current_session();
  job.session = state;
  job.held_ms = static_cast<int32_t>(static_cast<uint32_t>(stopped_ms) -
                                     static_cast<uint32_t>(recording_started_ms_.load()));
  const bool hold_rule = !unlimited && is_hold_mode_recording();
  uint64_t audio_bytes = 0;
  bool has_committed = false;
  const auto too_short = [&] {
    return hold_rule && (job.held_ms < kMinHoldMs || (!has_committed && audio_bytes < kMinSpeechBytes));
  };
  if (state) {
    // Behind every chunk the tap queued before the stop: the recording is
    // whole, and from here on it belongs to this stop alone. A recording
    // to transcribe has its final commit handed to the socket right behind
    // its last audio, instead of once the stop worker has started.
    state->io_queue.sync([&] {
      job.audio.swap(state->recorded_pcm);
      {
        std::lock_guard<std::mutex> guard(transcript_mutex_);
        audio_bytes = state->transcript.bytes_pending;
        has_committed = !state->transcript.committed_segments.empty();
      }
      audio_bytes += state->pre_session_bytes.load();
      if (!too_short()) job.final_commit = start_final_commit_on_queue(*state);
    });
  }

  if (too_short()) {
    os::system_log("[VoiceToText] Hold too short for final commit (", job.held_ms, "ms, ", audio_bytes,
                   " bytes), skipping transcription");
    if (!settle_short_hold_locked(state, generation, job.no_store)) keep_or_close_session_locked(job.no_store, false);
    unlimited_mode_ = false;
    vtt_detail::remove_file_if_exists(job.wav_path);
    emit_recording_state("idle");
    stop_requested_ = false;
    stop_completed_ = true;
    finish_stop_ticket(*job.ticket);
    return true;
  }

  if (state) state->held_by_stop = generation;
  {
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    stops_awaiting_output_.insert(generation);
  }
  const std::shared_ptr<StopTicket> ticket = job.ticket;
  auto shared_job = std::make_shared<StopJob>(std::move(job));
  if (!spawn_background([this, shared_job] { run_stop_worker(*shared_job); })) {
    os::system_log("[VoiceToText] stop worker not started: no thread available");
    if (state) state->held_by_stop = 0;
    end_output_turn(*shared_job);
    stop_requested_ = false;
    stop_completed_ = true;
    finish_stop_ticket(*shared_job->ticket);
    emit_overlay_error("transcription_failed");
    emit_recording_state("idle");
    return false;
  }
  // Behind the worker, which has the final commit to send: a stop that ends
  // before its timeout starts leaves nothing for the timeout to do.
  const std::chrono::milliseconds shortened{safety_timeout_for_testing_ms_.load()};
  start_safety_timeout(ticket, generation,
                       shortened.count() > 0 ? shortened : unlimited ? kUnlimitedSafetyTimeout : kSafetyTimeout);
  return true;
}

bool VoiceToTextFeature::settle_short_hold_locked(const std::shared_ptr<VoiceToTextStreamingState>& session,
                                                  uint64_t generation, bool no_store) {
  if (!session) return false;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    const StreamTranscriptState& stream = session->transcript;
    // Only the slip's own audio is outstanding; anything else closes the
    // session as usual.
    if (stream.bytes_pending == 0 || stream.commit_in_flight || stream.error) return false;
  }
  if (session_needs_reconnect_.load() || session->pre_session_bytes.load() > 0 || !is_session_socket_connected()) {
    return false;
  }
  session->held_by_stop = generation;
  const bool started = spawn_background([this, session, generation, no_store] {
    // The service holds the slip's audio: committed and answered now, it
    // cannot join the next recording's text.
    if (send_commit(*session, false)) {
      std::unique_lock<std::mutex> lock(transcript_mutex_);
      transcript_cv_.wait_for(lock, kShortHoldCommitWait, [&] {
        return !session->transcript.commit_in_flight || session->transcript.error || shutting_down_.load();
      });
    }
    release_stop_session(session, generation, no_store, false);
  });
  if (!started) session->held_by_stop = 0;
  return started;
}

void VoiceToTextFeature::release_stop_session(const std::shared_ptr<VoiceToTextStreamingState>& session,
                                              uint64_t generation, bool no_store, bool log, bool watch) {
  if (!session) return;
  bool detached = false;
  {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    // Released already; a newer recording that reused the session since
    // may hold it for its own stop.
    if (session->held_by_stop != generation) return;
    session->held_by_stop = 0;
    bool quitting = false;
    {
      std::lock_guard<std::mutex> guard(stop_watch_mutex_);
      quitting = shutting_down_;
    }
    if (current_session() != session) {
      detached = true;
    } else if (!quitting) {
      keep_or_close_session_locked(no_store, log, watch);
    }
  }
  // Nobody else holds a session a newer recording has left behind (or a
  // close has taken out already); closing it again does no harm.
  if (detached) close_session(session);
}

void VoiceToTextFeature::detach_session_held_by_stop_locked() {
  std::shared_ptr<VoiceToTextStreamingState> held;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    if (!streaming_state_ || streaming_state_->held_by_stop == 0) return;
    held = std::move(streaming_state_);
  }
  held->detached = true;
  os::system_log("[STT_DIAG] session_reuse_skip reason=stop_in_flight detached=1");
  session_language_.clear();
  session_last_used_ = {};
  session_needs_reconnect_ = false;
}

bool VoiceToTextFeature::session_has_outstanding_work(const VoiceToTextStreamingState& session) const {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  const StreamTranscriptState& stream = session.transcript;
  return stream.commit_in_flight || stream.bytes_pending > 0 || stream.error;
}

void VoiceToTextFeature::close_kept_session_locked() {
  close_streaming_session();
  session_language_.clear();
  session_last_used_ = {};
  session_needs_reconnect_ = false;
}

void VoiceToTextFeature::keep_or_close_session_locked(bool no_store, bool log, bool watch) {
  if (session_needs_reconnect_.load()) {
    close_kept_session_locked();
    return;
  }
  const std::shared_ptr<VoiceToTextStreamingState> state = current_session();
  if (state) {
    state->no_store = no_store;
    // The next recording starts with empty buffers. Audio that never
    // reached the service goes with them; what a send queued before this
    // took out is counted below.
    state->io_queue.sync([state] {
      state->recorded_pcm.clear();
      state->pre_session_chunks.clear();
      state->pre_session_bytes = 0;
    });
  }
  // A commit still on its way, or audio the service has not committed,
  // would answer into the next recording's transcript: such a session is
  // not reused.
  if (!state || session_has_outstanding_work(*state)) {
    close_kept_session_locked();
    return;
  }
  // The stop that hands the session on is not held up by the loop's
  // leaving; the next recording's start waits for that instead.
  ask_receive_loop_to_stop(*state);
  if (watch) start_idle_session_monitor();
  session_last_used_ = std::chrono::steady_clock::now();
  if (log) os::system_log("[VoiceToText] Preserving persistent session for next recording");
}

void VoiceToTextFeature::watch_kept_session(StopJob& job) {
  if (std::exchange(job.session_watched, true) || !job.session) return;
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    if (shutting_down_) return;
  }
  // A newer recording has the session now (its own stop sees to it), or
  // the session was closed or handed on since.
  if (!generation_holds(job.generation) || current_session() != job.session || job.session->held_by_stop != 0) {
    return;
  }
  start_idle_session_monitor();
}

void VoiceToTextFeature::start_safety_timeout(const std::shared_ptr<StopTicket>& ticket, uint64_t generation,
                                              std::chrono::milliseconds timeout) {
  const bool started = spawn_background([this, ticket, generation, timeout] {
    {
      std::unique_lock<std::mutex> lock(stop_watch_mutex_);
      if (stop_watch_cv_.wait_for(lock, timeout,
                                  [&] { return ticket->finished || shutting_down_.load(); })) {
        return;
      }
    }
    // Only this stop's recording may be forced idle: a newer one owns the
    // state.
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    {
      std::lock_guard<std::mutex> guard(stop_watch_mutex_);
      if (ticket->finished || shutting_down_) return;
      ticket->timed_out = true;
    }
    if (!generation_holds(generation)) return;
    os::system_log("[VoiceToText] Safety timeout fired after ",
                   std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), "s, forcing idle");
    emit_recording_state("idle");
  });
  if (!started) os::system_log("[VoiceToText] safety timeout not started: no thread available");
}

void VoiceToTextFeature::finish_stop_ticket(StopTicket& ticket) {
  {
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    ticket.finished = true;
  }
  stop_watch_cv_.notify_all();
}

void VoiceToTextFeature::pause_before_idle() {
  std::unique_lock<std::mutex> lock(stop_watch_mutex_);
  stop_watch_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return shutting_down_.load(); });
}

}  // namespace zunt::mac
