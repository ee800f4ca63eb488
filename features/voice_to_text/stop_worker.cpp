// The stop worker: everything of a stop that waits, on its own registered
// thread. It commits the stream, waits for the final transcript, cleans it
// up, places it on the main thread and reports the result.
//
// A newer recording may start while it works. The stop keeps its own
// session until its final answer is in, and its text still goes out: into
// the application it was dictated into when that one is still in front
// (else onto the pasteboard), before the newer dictation's text, into the
// history and to the upload queue. What would reach the newer recording's
// views (states, overlay, the result) is checked against the job's
// generation under lifecycle_mutex_, so that a start cannot slip in between
// the check and the act, and is left out once a newer recording has
// started. A stop its safety timeout has ended places its text on the
// pasteboard only and reports nothing more.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "desktop/selection_service.h"
#include "features/voice_to_text/stop_job.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/timing_profiles.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "features/shared/wav_file.h"
#include "os/files.h"
#include "os/main_loop.h"
#include "os/system_log.h"
#include "postprocess/transcript_cleanup.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The most audio whose WAV is written within the paste's pause before
// Command+V: about 33 s, a write well under a millisecond.
constexpr std::size_t kRecordingWrittenDuringPaste = 1024 * 1024;

const char* result_message_for(const std::string& reason) {
  if (reason == "ok") return "Completed";
  if (reason == "cleanup_blocked") return "Cleanup blocked output";
  if (reason == "output_failed") return "Failed to insert text";
  if (reason == "paused") return "App paused";
  if (reason == "stream_failed") return "Transcription incomplete";
  return "Transcription failed";
}

// The overlay's error for a stream that failed: a connection that never
// opened is the connection's fault, not the speaker's.
std::string stream_failure_code(const std::string& message, bool opened) {
  if (message == "token_fetch_failed") return message;
  if (!opened) return "session_init_failed";
  return "transcription_failed";
}

// Both name the same real application (the names are lower case).
bool same_application(const vtt_detail::ForegroundAppContext& a, const vtt_detail::ForegroundAppContext& b) {
  return !a.exe_name.empty() && a.exe_name == b.exe_name;
}

}  // namespace

VoiceToTextFeature::StreamOutcome VoiceToTextFeature::stream_outcome_after_finalize(VoiceToTextStreamingState& session) {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  StreamTranscriptState& stream = session.transcript;
  if (!stream.error) {
    // Still unanswered after the whole budget: whatever the service would
    // have added is lost, and what came before may stop mid-sentence.
    if (stream.commit_in_flight) {
      stream.error = true;
      stream.error_message = "commit_timeout";
      stream.commit_in_flight = false;
    } else if (session.connecting.load() && !stream.opened) {
      // A connection still opening has failed as surely as a refused one.
      stream.error = true;
      stream.error_message = session.awaiting_token.load() ? "token_fetch_timeout" : "connect_timeout";
    }
  }
  return {stream.error, stream.opened, stream.error_message};
}

void VoiceToTextFeature::run_stop_worker(StopJob& job) {
  try {
    process_stop(job);
  } catch (const std::exception& e) {
    os::system_log("[VoiceToText] stop processing failed: ", os::escape_for_log(e.what()));
    hand_over_recording(job, {}, 0, true);
    if (while_current(job, [&] {
          emit_overlay_error("transcription_failed");
        })) {
      pause_before_idle();
      while_current(job, [&] {
        emit_recording_state("idle");
        send_action_complete(job, false, "transcription_failed", 0, 0);
        close_kept_session_locked();
      });
    }
  } catch (...) {
    os::system_log("[VoiceToText] stop processing failed: unknown exception");
    hand_over_recording(job, {}, 0, true);
  }
  // Whatever way the stop ended, its session and its output turn are given
  // up (both only once).
  release_stop_session(job.session, job.generation, job.no_store, false, false);
  watch_kept_session(job);
  end_output_turn(job);
  {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    if (generation_holds(job.generation)) {
      unlimited_mode_ = false;
      stop_requested_ = false;
      stop_completed_ = true;
    }
  }
  finish_stop_ticket(*job.ticket);
}

void VoiceToTextFeature::join_stopped_auto_commit_timer() {
  // Under the join lock a newer start cannot be half-way through starting
  // its own timer: a thread whose flag is down is this stop's.
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  if (!auto_commit_running_.load() && auto_commit_thread_.joinable()) auto_commit_thread_.join();
}

void VoiceToTextFeature::wait_for_connection(VoiceToTextStreamingState& session, int64_t first_ms,
                                             int64_t second_ms) {
  for (const int64_t wait_ms : {first_ms, second_ms}) {
    std::unique_lock<std::mutex> lock(transcript_mutex_);
    transcript_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                            [&] { return !session.connecting.load() || session.transcript.error; });
    if (!session.connecting.load()) return;
  }
}

void VoiceToTextFeature::process_stop(StopJob& job) {
  join_stopped_auto_commit_timer();
  const auto profile = vtt_detail::resolve_profile_setting(settings_, "behavior.voice_to_text.stopWaitProfile", "fast");
  const vtt_detail::StopWaits waits = vtt_detail::stop_waits(profile);

  std::string text;
  int64_t latency_ms = 0;
  StreamOutcome stream{true, false, "session_init_failed"};
  if (job.session) {
    VoiceToTextStreamingState& session = *job.session;
    if (job.final_commit) {
      finish_commit(session, *job.final_commit, true);
    } else {
      wait_for_connection(session, waits.first_connecting_ms, waits.second_connecting_ms);
      send_commit(session, true);
    }
    const auto committed_at = Clock::now();
    text = finalize_streaming_transcript(session, static_cast<int32_t>(waits.finalize_budget_ms));
    latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - committed_at).count();
    os::system_log("[VoiceToText] Finalize latency: ", latency_ms, "ms");
    stream = stream_outcome_after_finalize(session);
  }
  // The stream has said all it will for this recording: the session is the
  // next recording's to reuse, or closed. Its idle monitor starts once the
  // text is out.
  release_stop_session(job.session, job.generation, job.no_store, true, false);
  const int64_t total_ms = int64_t{job.held_ms} + latency_ms;

  if (text.empty()) {
    if (stream.failed) {
      os::system_log("[VoiceToText] Stream failed before any text: ", os::escape_for_log(stream.message));
      // The service may not have heard it: the recording is what is left.
      hand_over_recording(job, {}, latency_ms, false);
      report_stop_failure(job, stream_failure_code(stream.message, stream.opened), "stream_failed", latency_ms,
                          total_ms, {{"partial", false}, {"error_code", stream.message}});
    } else {
      // Nothing to report with it: no recording outlives a dictation that
      // is not uploaded.
      hand_over_recording(job, {}, latency_ms, true);
      report_stop_failure(job, "empty_transcript", "transcription_failed", 0, job.held_ms);
    }
    return;
  }

  vtt_detail::ForegroundAppContext target = job.target;
  {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    // A newer recording's context is not this one's to refresh.
    if (generation_holds(job.generation)) {
      refresh_recording_app_context();
      target = recording_app_context_;
    }
  }
  const TranscriptCleanupResult cleaned = cleanup_transcript(settings_, entitlements_, text, job.held_ms, target);
  if (cleaned.status == TranscriptCleanupResult::kBlocked) {
    os::system_log("[VoiceToText] Cleanup blocked output (no transcript to paste)");
    hand_over_recording(job, {}, latency_ms, true);
    report_stop_failure(job, "transcription_failed", "cleanup_blocked", latency_ms, total_ms);
    return;
  }
  if (cleaned.text.empty()) {
    hand_over_recording(job, {}, latency_ms, true);
    report_stop_failure(job, "empty_transcript", "transcription_failed", 0, job.held_ms);
    return;
  }
  if (settings_.get_bool("runtime.paused", false)) {
    os::system_log("[VoiceToText] App paused during processing, discarding transcript");
    hand_over_recording(job, {}, 0, true);
    report_stop_failure(job, "transcription_failed", "paused", 0, 0);
    return;
  }

  while_current(job, [&] { emit_overlay_transcript(cleaned.text); });
  // What a failed stream left is not pasted into the application: it may
  // stop mid-sentence. It waits on the pasteboard instead.
  const bool paste = !stream.failed && job.insert_mode == "paste";
  bool placed = false;
  bool dropped = false;
  // Kept before it is placed: a crash at any moment after the paste leaves
  // the text in the history and its report queued. A killed process needs
  // the files only written and renamed, which the paste's own pause before
  // Command+V has time for; the disk sync, against a power loss, follows
  // the paste. The history entry waits for the output turn, so the history
  // lists dictations in the order they were placed; the report does not
  // wait for an older dictation still placing its text. A long recording's
  // WAV could take longer to write than that pause, and the main thread
  // with it: such a one is written here first.
  os::DeferredFileSyncs unsynced;
  std::string audio_path;
  bool recording_written = false;
  const auto write_wav = [&] {
    if (!std::exchange(recording_written, true)) audio_path = write_recording(job, false);
  };
  if (job.audio.size() > kRecordingWrittenDuringPaste) write_wav();
  bool reported = false;
  const auto report = [&] {
    if (std::exchange(reported, true)) return;
    write_wav();
    report_transcription_completion(cleaned.text, job.held_ms,
                                    static_cast<int>(std::min<int64_t>(latency_ms, INT32_MAX)), audio_path,
                                    job.no_store, job.account_id, &unsynced);
  };
  if (!output_turn_is_ours(job)) report();
  wait_for_output_turn(job);
  output_text(job, target, cleaned.text, paste, placed, dropped, [&] {
    report();
    push_history(cleaned.text, job.held_ms, &unsynced);
  });
  end_output_turn(job);
  watch_kept_session(job);
  for (const std::string& failure : unsynced.sync()) {
    os::system_log("[VoiceToText] Dictation kept but not synced to disk: ", os::escape_for_log(failure));
  }
  if (dropped) return;
  if (stream.failed) {
    os::system_log("[VoiceToText] Stream failed, partial transcript left on the pasteboard: ",
                   os::escape_for_log(stream.message));
    report_stop_failure(job, stream_failure_code(stream.message, stream.opened), "stream_failed", latency_ms,
                        total_ms, {{"partial", true}, {"error_code", stream.message}});
  } else if (placed) {
    os::system_log("[STT_DIAG] output_complete success=1 mode=", job.action);
    if (while_current(job, [&] { emit_recording_state("success"); })) {
      pause_before_idle();
      while_current(job, [&] {
        emit_recording_state("idle");
        send_action_complete(job, true, "ok", latency_ms, total_ms);
      });
    }
  } else {
    os::system_log("[VoiceToText] Failed to output transcript to target app");
    os::system_log("[STT_DIAG] output_complete success=0 mode=", job.action);
    report_stop_failure(job, "output_failed", "output_failed", latency_ms, total_ms);
  }
}

bool VoiceToTextFeature::while_current(const StopJob& job, const std::function<void()>& report) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (!generation_holds(job.generation)) return false;
  {
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    if (job.ticket->timed_out) return false;
  }
  report();
  return true;
}

bool VoiceToTextFeature::output_turn_is_ours(const StopJob& job) {
  std::lock_guard<std::mutex> guard(stop_watch_mutex_);
  return output_turn_is_ours_locked(job);
}

void VoiceToTextFeature::wait_for_output_turn(const StopJob& job) {
  std::unique_lock<std::mutex> lock(stop_watch_mutex_);
  // Every older stop gives its turn up on every path, within its own
  // bounded waits; quitting ends the wait at once.
  stop_watch_cv_.wait(lock, [&] { return output_turn_is_ours_locked(job); });
}

bool VoiceToTextFeature::output_turn_is_ours_locked(const StopJob& job) const {
  return shutting_down_.load() || stops_awaiting_output_.empty() || *stops_awaiting_output_.begin() >= job.generation;
}

void VoiceToTextFeature::end_output_turn(const StopJob& job) {
  {
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    if (stops_awaiting_output_.erase(job.generation) == 0) return;
  }
  stop_watch_cv_.notify_all();
}

void VoiceToTextFeature::output_text(StopJob& job, const vtt_detail::ForegroundAppContext& target,
                                     const std::string& text, bool paste, bool& placed, bool& dropped,
                                     const std::function<void()>& keep) {
  bool kept = false;
  const auto keep_once = [&] {
    if (!std::exchange(kept, true)) keep();
  };
  bool quitting = false;
  {
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    quitting = shutting_down_;
  }
  if (quitting) {
    keep_once();
    os::system_log("[VoiceToText] Shutting down, transcript kept in the history only");
    dropped = true;
    return;
  }
  bool ran = false;
  // On the main thread, where starts come from: the check and the paste
  // happen with no start between them.
  os::MainLoop::instance().run_on_main_sync([&] {
    ran = true;
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    bool timed_out = false;
    {
      std::lock_guard<std::mutex> guard(stop_watch_mutex_);
      timed_out = job.ticket->timed_out;
    }
    // A stop the views were told is over places nothing where the user does
    // not expect it: the text lands on the pasteboard.
    if (timed_out) {
      dropped = true;
      os::system_log("[VoiceToText] Stop no longer current at output, transcript left on the pasteboard");
      keep_once();
      selection_.output_text_to_clipboard(text);
      return;
    }
    // A newer recording has started: the text is pasted only into the
    // application it was dictated into, when that one is still in front.
    if (!generation_holds(job.generation) && !same_application(target, vtt_detail::get_foreground_app_context())) {
      os::system_log("[VoiceToText] Dictated application no longer in front, transcript left on the pasteboard");
      keep_once();
      placed = selection_.output_text_to_clipboard(text);
      return;
    }
    if (paste) {
      placed = selection_.output_text_via_clipboard_paste(text, keep_once);
    } else {
      keep_once();
      placed = selection_.output_text_to_clipboard(text);
    }
  });
  // Whatever placed nothing (the pasteboard refused the text, or the main
  // loop refused to run while the application quits) keeps it all the same.
  keep_once();
  if (!ran) os::system_log("[VoiceToText] Main thread unavailable for output");
}

void VoiceToTextFeature::report_stop_failure(const StopJob& job, const std::string& code, const char* reason,
                                             int64_t latency_ms, int64_t total_ms, const json& extra) {
  if (!while_current(job, [&] { emit_overlay_error(code); })) return;
  pause_before_idle();
  while_current(job, [&] {
    emit_recording_state("idle");
    send_action_complete(job, false, reason, latency_ms, total_ms, extra);
  });
}

void VoiceToTextFeature::send_action_complete(const StopJob& job, bool success, const char* reason,
                                              int64_t latency_ms, int64_t total_ms, const json& extra) {
  json payload = {{"action", job.action},         {"success", success},       {"message", result_message_for(reason)},
                  {"reason_code", reason},        {"latency_ms", latency_ms}, {"total_ms", total_ms}};
  payload.update(extra);
  emit(json{{"type", "ACTION_COMPLETE"}, {"payload", std::move(payload)}});
}

void VoiceToTextFeature::hand_over_recording(const StopJob& job, const std::string& text, int64_t latency_ms,
                                             bool discarded) {
  store_recording(job, text, latency_ms, discarded);
  end_output_turn(job);
}

void VoiceToTextFeature::store_recording(const StopJob& job, const std::string& text, int64_t latency_ms,
                                         bool discarded) {
  const std::string audio_path = write_recording(job, discarded);
  if (!discarded && !text.empty()) {
    report_transcription_completion(text, job.held_ms, static_cast<int>(std::min<int64_t>(latency_ms, INT32_MAX)),
                                    audio_path, job.no_store, job.account_id, nullptr);
  }
}

std::string VoiceToTextFeature::write_recording(const StopJob& job, bool discarded) {
  // Until here the recording lives only in memory: a discarded one, and
  // every one under "privacy.noStorage", never reaches the disk. A kept one
  // without text (its stream failed) is written and left for the user to
  // find in the recordings folder; one with text goes to the upload queue,
  // which deletes it once the report has gone or been refused.
  std::string audio_path;
  if (!discarded && !job.no_store && vtt_detail::write_pcm16_wav_file(job.wav_path, job.audio, 16000, 1)) {
    audio_path = job.wav_path;
  }
  return audio_path;
}

}  // namespace zunt::mac
