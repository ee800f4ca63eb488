// The socket of a streaming session: opening it, the sends that carry the
// audio, and the hand-over from the pre-session buffer to live sending.
//
// Every send runs on the session's io queue, one at a time, and waits for
// its completion with a bound: frames leave in the order the audio was
// captured, and a stalled socket holds the queue up for a bounded time.

#include <chrono>

#include "features/voice_to_text/realtime_endpoint.h"
#include "features/voice_to_text/realtime_frames.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/environment.h"
#include "os/semaphore.h"
#include "os/system_log.h"

namespace zunt::mac {

namespace {

// Includes the handshake of a socket that is still opening (see
// is_ws_task_connected).
constexpr int32_t kAudioSendTimeoutMs = 2500;

}  // namespace

namespace vtt_detail {

namespace {

bool task_takes_sends(const std::shared_ptr<os::WebSocketTask>& task) {
  if (!task) return false;
  // Counted from the resume on, as the platform's own tasks report
  // "running" from then: sends queue in the task until the upgrade is
  // accepted, so the send bound covers the handshake too.
  const auto now = task->state();
  return now == os::WebSocketTaskState::connecting || now == os::WebSocketTaskState::running;
}

}  // namespace

bool is_ws_task_connected(const VoiceToTextStreamingState* state) {
  return state != nullptr && task_takes_sends(state->socket->task());
}

bool send_ws_json(const VoiceToTextStreamingState* state, const nlohmann::json& message, int32_t timeout_ms) {
  if (state == nullptr) return false;
  const auto task = state->socket->task();
  if (!task_takes_sends(task)) return false;
  std::string text;
  try {
    text = message.dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  // The completion may come after the wait below has given up: it keeps
  // what it writes alive itself.
  struct Outcome {
    os::Semaphore done;
    std::string error;
  };
  auto outcome = std::make_shared<Outcome>();
  task->send_text(std::move(text), [outcome](const std::string& error) {
    outcome->error = error;
    outcome->done.signal();
  });
  if (!outcome->done.wait_for(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms))) return false;
  return outcome->error.empty();
}

}  // namespace vtt_detail

void VoiceToTextFeature::reset_stream_transcript_state() {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  committed_segments_.clear();
  partial_transcript_.clear();
  stream_error_ = false;
  stream_error_message_.clear();
  stream_opened_ = false;
  bytes_pending_ = 0;
  commit_in_flight_ = false;
  last_commit_time_ = std::chrono::steady_clock::now();
}

bool VoiceToTextFeature::is_session_socket_connected() {
  std::lock_guard<std::mutex> guard(streaming_mutex_);
  return vtt_detail::is_ws_task_connected(streaming_state_.get());
}

void VoiceToTextFeature::end_session_connecting() {
  {
    // Under the transcript lock, so that a finalisation waiting for the
    // connect cannot miss the change between its check and its wait.
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    session_connecting_ = false;
  }
  transcript_cv_.notify_all();
}

bool VoiceToTextFeature::connect_streaming_websocket(const std::string& token, const std::string& language) {
  os::system_log("[STT_DIAG] session_connect begin language=", language.empty() ? "auto" : os::escape_for_log(language));
  std::shared_ptr<RealtimeSocketSlot> socket;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    if (streaming_state_) socket = streaming_state_->socket;
  }
  if (!socket) {
    os::system_log("[STT_DIAG] session_connect skip reason=no_state");
    return false;
  }
  // A loop still reading the old task would take its cancellation below for
  // a failure of this recording.
  stop_receive_loop(false);
  std::shared_ptr<os::WebSocketTask> old_task;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    if (streaming_state_ && streaming_state_->socket == socket) old_task = socket->take();
  }
  if (old_task) old_task->cancel(os::kWebSocketCloseNormal);

  std::string why;
  const auto base = vtt_detail::resolve_realtime_base(os::environment_variable(vtt_detail::kRealtimeUrlVariable), &why);
  if (!base) {
    os::system_log("[STT_DIAG] realtime_url_refused variable=", vtt_detail::kRealtimeUrlVariable, " reason=", why,
                   " (use wss://host[:port]; ws:// only for a loopback host)");
    os::system_log("[STT_DIAG] session_connect failed reason=invalid_ws_url");
    return false;
  }
  auto task = std::make_shared<os::WebSocketTask>(vtt_detail::realtime_stream_url(*base, token, language));
  task->resume();

  bool stored = false;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    if (streaming_state_ && streaming_state_->socket == socket) {
      VoiceToTextStreamingState* state = streaming_state_.get();
      {
        std::lock_guard<std::mutex> socket_guard(socket->mutex);
        socket->ws_task = task;
        socket->pending_receives.clear();
      }
      // Queued while the session is surely current: a close drains the
      // queue before it frees the session, so the step finds it alive.
      state->io_queue.async([this, state, task] { flush_pre_session_audio(state, task); });
      stored = true;
    }
  }
  if (!stored) {
    task->cancel(os::kWebSocketCloseNormal);
    os::system_log("[STT_DIAG] session_connect skipped reason=state_replaced");
    return false;
  }
  os::system_log("[STT_DIAG] ws_started");
  start_receive_loop();
  os::system_log("[STT_DIAG] session_connect ok");
  return true;
}

bool VoiceToTextFeature::send_audio_chunk(VoiceToTextStreamingState* state, const std::vector<uint8_t>& chunk) {
  const bool sent = vtt_detail::send_ws_json(state, vtt_detail::audio_chunk_message(chunk), kAudioSendTimeoutMs);
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    if (sent) {
      bytes_pending_ += chunk.size();
      stream_opened_ = true;
      return true;
    }
    stream_error_ = true;
    if (stream_error_message_.empty()) stream_error_message_ = "send_audio_failed";
    commit_in_flight_ = false;
  }
  transcript_cv_.notify_all();
  return false;
}

void VoiceToTextFeature::flush_pre_session_audio(VoiceToTextStreamingState* state,
                                                 const std::shared_ptr<os::WebSocketTask>& task) {
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    if (streaming_state_.get() != state) return;
  }
  // A newer connect has queued its own flush behind this one.
  if (state->socket->task() != task) return;
  for (const auto& chunk : state->pre_session_chunks) {
    if (chunk.empty()) continue;
    // After a failure the rest is dropped: the recording has failed, and
    // sending later audio past a gap would only garble it.
    if (!send_audio_chunk(state, chunk)) break;
  }
  state->pre_session_chunks.clear();
  state->pre_session_bytes = 0;
  // From here on chunks go out as they come, behind everything above.
  state->live_task = task;
}

void VoiceToTextFeature::send_or_hold_audio(VoiceToTextStreamingState* state, const std::vector<uint8_t>& chunk) {
  const auto task = state->socket->task();
  if (task && task == state->live_task && vtt_detail::is_ws_task_connected(state)) {
    send_audio_chunk(state, chunk);
    return;
  }
  // No socket yet, or one whose flush has not run: the audio waits, oldest
  // first, for the flush to take it.
  vtt_detail::hold_for_socket(*state, chunk);
}

}  // namespace zunt::mac
