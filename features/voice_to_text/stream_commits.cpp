// Commits on the realtime stream and the end of a recording's transcript:
// the commit itself, the final flush and wait, and the transcript built
// from the committed segments and the partial tail.
//
// The session uses manual commits: the service finalises what it heard
// only when asked. At most one commit is outstanding; it ends with the
// committed transcript or with a terminal event of the stream.

#include <algorithm>
#include <chrono>

#include "features/voice_to_text/realtime_frames.h"
#include "features/voice_to_text/stream_transcript.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/timing_profiles.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/system_log.h"

namespace zunt::mac {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCommitTimeoutMs = 3000;
constexpr int32_t kFinalCommitTimeoutMs = 5000;
// 50 ms of audio: less is not worth a commit.
constexpr uint64_t kMinCommitBytes = 1600;
constexpr auto kConnectingWaitCap = std::chrono::milliseconds(2000);

int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

bool VoiceToTextFeature::send_commit(bool final) {
  const int final_flag = final ? 1 : 0;
  if (session_connecting_.load()) {
    os::system_log("[STT_DIAG] commit_skip reason=session_connecting final=", final_flag);
    return false;
  }
  // The stop worker commits without the lifecycle lock: a start may close
  // the session meanwhile, and must not free it under this commit.
  std::lock_guard<std::mutex> in_use(session_use_mutex_);
  VoiceToTextStreamingState* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    state = streaming_state_.get();
  }
  if (state == nullptr) return false;
  uint64_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    if (commit_in_flight_) {
      os::system_log("[STT_DIAG] commit_skip reason=in_flight final=", final_flag);
      return true;
    }
    // The stream has ended for this recording: no answer could clear the
    // commit, and waiters would sit out their whole budget for it.
    if (stream_error_) {
      os::system_log("[STT_DIAG] commit_skip reason=stream_failed final=", final_flag);
      return false;
    }
    commit_in_flight_ = true;
    pending = bytes_pending_;
  }
  const auto t0 = Clock::now();
  bool connected = false;
  bool sent = false;
  // Behind every chunk already queued, so the commit covers them. The step
  // takes the transcript lock itself; it is not held here.
  state->io_queue.sync([&] {
    connected = vtt_detail::is_ws_task_connected(state);
    if (connected) {
      sent = vtt_detail::send_ws_json(state, vtt_detail::commit_message(),
                                      final ? kFinalCommitTimeoutMs : kCommitTimeoutMs);
    }
  });
  const int64_t latency = elapsed_ms(t0);
  if (!sent) {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    if (connected) {
      stream_error_ = true;
      if (stream_error_message_.empty()) stream_error_message_ = "commit_failed";
    }
    commit_in_flight_ = false;
  }
  os::system_log("[STT_DIAG] commit_sent final=", final_flag, " success=", sent ? 1 : 0, " bytes_pending=", pending,
                 " latency_ms=", latency);
  transcript_cv_.notify_all();
  return sent;
}

bool VoiceToTextFeature::flush_pending_audio_on_stop(int32_t wait_ms, bool* new_commit_arrived) {
  if (new_commit_arrived != nullptr) *new_commit_arrived = false;
  if (wait_ms < 1) return false;
  std::size_t segments_before = 0;
  uint64_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    segments_before = committed_segments_.size();
    pending = commit_in_flight_ ? 0 : bytes_pending_;
  }
  if (pending >= kMinCommitBytes) send_commit(true);

  std::unique_lock<std::mutex> lock(transcript_mutex_);
  auto arrived = [&] {
    return !commit_in_flight_ && (committed_segments_.size() > segments_before || !partial_transcript_.empty());
  };
  // No commit awaits its answer and no audio awaits a commit: nothing more
  // can come, so there is nothing to wait for. The answer to the stop's
  // final commit often arrives before this wait begins (a quick service),
  // and waiting out the whole flush wait then only delays the paste.
  auto nothing_outstanding = [&] { return !commit_in_flight_ && bytes_pending_ == 0; };
  transcript_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                          [&] { return stream_error_ || arrived() || nothing_outstanding(); });
  if (new_commit_arrived != nullptr) {
    *new_commit_arrived = !commit_in_flight_ && committed_segments_.size() > segments_before;
  }
  if (stream_error_) return true;
  if (commit_in_flight_) return false;
  return arrived();
}

std::string VoiceToTextFeature::build_transcript_from_segments_and_partial() const {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  return vtt_detail::merge_committed_and_partial(vtt_detail::join_committed_segments(committed_segments_),
                                                 partial_transcript_);
}

std::string VoiceToTextFeature::finalize_streaming_transcript(int32_t budget_ms) {
  const auto budget = std::chrono::milliseconds(std::max<int32_t>(budget_ms, 0));
  if (budget.count() >= 1 && session_connecting_.load()) {
    std::unique_lock<std::mutex> lock(transcript_mutex_);
    transcript_cv_.wait_for(lock, std::min<std::chrono::milliseconds>(budget, kConnectingWaitCap),
                            [this] { return !session_connecting_.load(); });
  }
  const auto t0 = Clock::now();
  std::size_t segments_at_start = 0;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    segments_at_start = committed_segments_.size();
  }
  std::string text = build_transcript_from_segments_and_partial();
  const std::string profile =
      vtt_detail::resolve_profile_setting(settings_, "behavior.voice_to_text.stopWaitProfile", "fast");
  const int64_t flush_wait =
      std::min<int64_t>(vtt_detail::final_flush_wait_ms(profile, !text.empty()), budget.count());
  bool new_commit = false;
  if (budget.count() >= 1) flush_pending_audio_on_stop(static_cast<int32_t>(flush_wait), &new_commit);
  text = build_transcript_from_segments_and_partial();
  bool answered_late = false;
  {
    std::unique_lock<std::mutex> lock(transcript_mutex_);
    transcript_cv_.wait_until(lock, t0 + budget, [this] {
      return !commit_in_flight_ && (!committed_segments_.empty() || !partial_transcript_.empty() || stream_error_);
    });
    answered_late = committed_segments_.size() > segments_at_start;
  }
  // A commit answered after the flush wait replaces the partial the text
  // was built from: the partial may hold words the service took back.
  if (!new_commit && !answered_late && !text.empty()) return text;
  return build_transcript_from_segments_and_partial();
}

void VoiceToTextFeature::start_auto_commit_timer() {
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  {
    std::lock_guard<std::mutex> guard(auto_commit_mutex_);
    auto_commit_running_ = false;
  }
  auto_commit_cv_.notify_all();
  if (auto_commit_thread_.joinable()) auto_commit_thread_.join();
  auto_commit_running_ = true;
  try {
    auto_commit_thread_ = std::thread([this] { run_auto_commit_timer(); });
  } catch (const std::system_error&) {
    auto_commit_running_ = false;
    os::system_log("[STT_DIAG] auto_commit_timer not started: no thread available");
  }
}

void VoiceToTextFeature::stop_auto_commit_timer() {
  {
    std::lock_guard<std::mutex> guard(auto_commit_mutex_);
    auto_commit_running_ = false;
  }
  auto_commit_cv_.notify_all();
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  if (auto_commit_thread_.joinable()) auto_commit_thread_.join();
}

void VoiceToTextFeature::run_auto_commit_timer() {
  while (auto_commit_running_.load()) {
    {
      std::unique_lock<std::mutex> lock(auto_commit_mutex_);
      auto_commit_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return !auto_commit_running_.load(); });
    }
    if (!auto_commit_running_.load() || !recording_.load()) continue;
    uint64_t pending = 0;
    Clock::time_point last_commit;
    {
      std::lock_guard<std::mutex> guard(transcript_mutex_);
      if (commit_in_flight_ || bytes_pending_ < kMinCommitBytes) continue;
      pending = bytes_pending_;
      last_commit = last_commit_time_;
    }
    const std::string profile =
        vtt_detail::resolve_profile_setting(settings_, "behavior.voice_to_text.autoCommitProfile", "balanced");
    const int64_t since = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_commit).count();
    if (since >= vtt_detail::auto_commit_interval_seconds(profile, pending)) send_commit(false);
  }
}

}  // namespace zunt::mac
