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

// Under the feature's transcript mutex: marks a commit in flight and notes
// what it commits, unless something stands in the way; then what does (a
// reason for the log), with nothing changed.
constexpr const char* kCommitInFlight = "in_flight";
const char* begin_commit_locked(VoiceToTextStreamingState& session, vtt_detail::CommitSend& commit) {
  StreamTranscriptState& stream = session.transcript;
  if (session.connecting.load()) return "session_connecting";
  if (stream.commit_in_flight) return kCommitInFlight;
  // The stream has ended for this recording: no answer could clear the
  // commit, and waiters would sit out their whole budget for it.
  if (stream.error) return "stream_failed";
  stream.commit_in_flight = true;
  commit.bytes_pending = stream.bytes_pending;
  return nullptr;
}

// On the session's queue.
void hand_commit_to_socket(const VoiceToTextStreamingState& session, vtt_detail::CommitSend& commit) {
  commit.connected = vtt_detail::is_ws_task_connected(&session);
  if (commit.connected) commit.send = vtt_detail::post_ws_json(&session, vtt_detail::commit_message());
}

}  // namespace

bool VoiceToTextFeature::send_commit(VoiceToTextStreamingState& session, bool final) {
  // The caller shares the session: a close meanwhile closes its socket
  // (the send below fails) but frees nothing under this commit.
  vtt_detail::CommitSend commit;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    if (const char* skip = begin_commit_locked(session, commit)) {
      os::system_log("[STT_DIAG] commit_skip reason=", skip, " final=", final ? 1 : 0);
      // One in flight answers for this one too.
      return skip == kCommitInFlight;
    }
  }
  // Behind every chunk already queued, so the commit covers them. The step
  // takes the transcript lock itself; it is not held here.
  session.io_queue.sync([&] { hand_commit_to_socket(session, commit); });
  return finish_commit(session, commit, final);
}

std::shared_ptr<vtt_detail::CommitSend> VoiceToTextFeature::start_final_commit_on_queue(
    VoiceToTextStreamingState& session) {
  auto commit = std::make_shared<vtt_detail::CommitSend>();
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    // Whatever stands in the way is the stop worker's to wait out or
    // report, as it does for a commit of its own.
    if (begin_commit_locked(session, *commit) != nullptr) return nullptr;
  }
  hand_commit_to_socket(session, *commit);
  return commit;
}

bool VoiceToTextFeature::finish_commit(VoiceToTextStreamingState& session, const vtt_detail::CommitSend& commit,
                                       bool final) {
  StreamTranscriptState& stream = session.transcript;
  const bool sent = vtt_detail::await_ws_send(commit.send, final ? kFinalCommitTimeoutMs : kCommitTimeoutMs);
  const int64_t latency = elapsed_ms(commit.started);
  if (!sent) {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    if (commit.connected) {
      stream.error = true;
      if (stream.error_message.empty()) stream.error_message = "commit_failed";
    }
    stream.commit_in_flight = false;
  }
  os::system_log("[STT_DIAG] commit_sent final=", final ? 1 : 0, " success=", sent ? 1 : 0,
                 " bytes_pending=", commit.bytes_pending, " latency_ms=", latency);
  transcript_cv_.notify_all();
  return sent;
}

bool VoiceToTextFeature::flush_pending_audio_on_stop(VoiceToTextStreamingState& session, int32_t wait_ms,
                                                     bool* new_commit_arrived) {
  if (new_commit_arrived != nullptr) *new_commit_arrived = false;
  if (wait_ms < 1) return false;
  const StreamTranscriptState& stream = session.transcript;
  std::size_t segments_before = 0;
  uint64_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    segments_before = stream.committed_segments.size();
    pending = stream.commit_in_flight ? 0 : stream.bytes_pending;
  }
  if (pending >= kMinCommitBytes) send_commit(session, true);

  std::unique_lock<std::mutex> lock(transcript_mutex_);
  auto arrived = [&] {
    return !stream.commit_in_flight && (stream.committed_segments.size() > segments_before || !stream.partial.empty());
  };
  // No commit awaits its answer and no audio awaits a commit: nothing more
  // can come, so there is nothing to wait for. The answer to the stop's
  // final commit often arrives before this wait begins (a quick service),
  // and waiting out the whole flush wait then only delays the paste.
  auto nothing_outstanding = [&] { return !stream.commit_in_flight && stream.bytes_pending == 0; };
  transcript_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                          [&] { return stream.error || arrived() || nothing_outstanding(); });
  if (new_commit_arrived != nullptr) {
    *new_commit_arrived = !stream.commit_in_flight && stream.committed_segments.size() > segments_before;
  }
  if (stream.error) return true;
  if (stream.commit_in_flight) return false;
  return arrived();
}

std::string VoiceToTextFeature::build_transcript_from_segments_and_partial(
    const VoiceToTextStreamingState& session) const {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  return vtt_detail::merge_committed_and_partial(
      vtt_detail::join_committed_segments(session.transcript.committed_segments), session.transcript.partial);
}

std::string VoiceToTextFeature::finalize_streaming_transcript(VoiceToTextStreamingState& session, int32_t budget_ms) {
  const auto budget = std::chrono::milliseconds(std::max<int32_t>(budget_ms, 0));
  const StreamTranscriptState& stream = session.transcript;
  if (budget.count() >= 1 && session.connecting.load()) {
    std::unique_lock<std::mutex> lock(transcript_mutex_);
    transcript_cv_.wait_for(lock, std::min<std::chrono::milliseconds>(budget, kConnectingWaitCap),
                            [&] { return !session.connecting.load(); });
  }
  const auto t0 = Clock::now();
  std::size_t segments_at_start = 0;
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    segments_at_start = stream.committed_segments.size();
  }
  std::string text = build_transcript_from_segments_and_partial(session);
  const std::string profile =
      vtt_detail::resolve_profile_setting(settings_, "behavior.voice_to_text.stopWaitProfile", "fast");
  const int64_t flush_wait =
      std::min<int64_t>(vtt_detail::final_flush_wait_ms(profile, !text.empty()), budget.count());
  bool new_commit = false;
  if (budget.count() >= 1) flush_pending_audio_on_stop(session, static_cast<int32_t>(flush_wait), &new_commit);
  text = build_transcript_from_segments_and_partial(session);
  bool answered_late = false;
  {
    std::unique_lock<std::mutex> lock(transcript_mutex_);
    transcript_cv_.wait_until(lock, t0 + budget, [&] {
      return !stream.commit_in_flight &&
             (!stream.committed_segments.empty() || !stream.partial.empty() || stream.error);
    });
    answered_late = stream.committed_segments.size() > segments_at_start;
  }
  // A commit answered after the flush wait replaces the partial the text
  // was built from: the partial may hold words the service took back.
  if (!new_commit && !answered_late && !text.empty()) return text;
  return build_transcript_from_segments_and_partial(session);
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
    const auto session = current_session();
    if (!session) continue;
    uint64_t pending = 0;
    Clock::time_point last_commit;
    {
      std::lock_guard<std::mutex> guard(transcript_mutex_);
      const StreamTranscriptState& stream = session->transcript;
      if (stream.commit_in_flight || stream.bytes_pending < kMinCommitBytes) continue;
      pending = stream.bytes_pending;
      last_commit = stream.last_commit_time;
    }
    const std::string profile =
        vtt_detail::resolve_profile_setting(settings_, "behavior.voice_to_text.autoCommitProfile", "balanced");
    const int64_t since = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_commit).count();
    if (since >= vtt_detail::auto_commit_interval_seconds(profile, pending)) send_commit(*session, false);
  }
}

}  // namespace zunt::mac
