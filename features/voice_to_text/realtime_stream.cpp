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

// The completion may come after its waiter has given up: it keeps what it
// writes alive itself.
struct WsSend {
  os::Semaphore done;
  std::string error;
};

std::shared_ptr<WsSend> post_ws_json(const VoiceToTextStreamingState* state, const nlohmann::json& message) {
  if (state == nullptr) return nullptr;
  const auto task = state->socket->task();
  if (!task_takes_sends(task)) return nullptr;
  std::string text;
  try {
    text = message.dump();
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
  auto send = std::make_shared<WsSend>();
  task->send_text(std::move(text), [send](const std::string& error) {
    send->error = error;
    send->done.signal();
  });
  return send;
}

bool await_ws_send(const std::shared_ptr<WsSend>& send, int32_t timeout_ms) {
  if (!send || !send->done.wait_for(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms))) return false;
  return send->error.empty();
}

bool send_ws_json(const VoiceToTextStreamingState* state, const nlohmann::json& message, int32_t timeout_ms) {
  return await_ws_send(post_ws_json(state, message), timeout_ms);
}

}  // namespace vtt_detail

void VoiceToTextFeature::reset_stream_transcript_state(VoiceToTextStreamingState& session) {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  session.transcript = StreamTranscriptState{};
}

std::shared_ptr<VoiceToTextStreamingState> VoiceToTextFeature::current_session() const {
  std::lock_guard<std::mutex> guard(streaming_mutex_);
  return streaming_state_;
}

std::string VoiceToTextFeature::stream_error_for_testing() const {
  const auto session = current_session();
  if (!session) return {};
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  return session->transcript.error ? session->transcript.error_message : std::string();
}

bool VoiceToTextFeature::wait_for_stream_error_for_testing(const std::string& part,
                                                           std::chrono::milliseconds timeout) {
  const auto session = current_session();
  if (!session) return false;
  std::unique_lock<std::mutex> lock(transcript_mutex_);
  return transcript_cv_.wait_for(lock, timeout, [&] {
    return session->transcript.error && session->transcript.error_message.find(part) != std::string::npos;
  });
}

bool VoiceToTextFeature::is_session_socket_connected() {
  std::lock_guard<std::mutex> guard(streaming_mutex_);
  return vtt_detail::is_ws_task_connected(streaming_state_.get());
}

void VoiceToTextFeature::end_session_connecting(VoiceToTextStreamingState& session) {
  {
    // Under the transcript lock, so that a finalisation waiting for the
    // connect cannot miss the change between its check and its wait.
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    session.connecting = false;
  }
  transcript_cv_.notify_all();
}

bool VoiceToTextFeature::connect_streaming_websocket(const std::shared_ptr<VoiceToTextStreamingState>& session,
                                                     const std::string& token, const std::string& language) {
  os::system_log("[STT_DIAG] session_connect begin language=", language.empty() ? "auto" : os::escape_for_log(language));
  if (!session || session->socket->is_closed()) {
    os::system_log("[STT_DIAG] session_connect skip reason=no_state");
    return false;
  }
  const std::shared_ptr<RealtimeSocketSlot> socket = session->socket;
  // A loop still reading the old task would take its cancellation below for
  // a failure of this recording.
  stop_receive_loop(*session, false);
  if (auto old_task = socket->take()) old_task->cancel(os::kWebSocketCloseNormal);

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
    std::lock_guard<std::mutex> socket_guard(socket->mutex);
    if (!socket->closed) {
      socket->ws_task = task;
      socket->pending_receives.clear();
      stored = true;
    }
  }
  if (stored) {
    // The session is shared here, and its queue is drained before the
    // session goes: the step finds it alive.
    VoiceToTextStreamingState* state = session.get();
    state->io_queue.async([this, state, task] { flush_pre_session_audio(state, task); });
  } else {
    task->cancel(os::kWebSocketCloseNormal);
    os::system_log("[STT_DIAG] session_connect skipped reason=state_replaced");
    return false;
  }
  os::system_log("[STT_DIAG] ws_started");
  start_receive_loop(*session);
  os::system_log("[STT_DIAG] session_connect ok");
  return true;
}

bool VoiceToTextFeature::send_audio_chunk(VoiceToTextStreamingState* state, const std::vector<uint8_t>& chunk) {
  const bool sent = vtt_detail::send_ws_json(state, vtt_detail::audio_chunk_message(chunk), kAudioSendTimeoutMs);
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    StreamTranscriptState& stream = state->transcript;
    if (sent) {
      stream.bytes_pending += chunk.size();
      stream.opened = true;
      return true;
    }
    stream.error = true;
    if (stream.error_message.empty()) stream.error_message = "send_audio_failed";
    stream.commit_in_flight = false;
  }
  transcript_cv_.notify_all();
  return false;
}

void VoiceToTextFeature::flush_pre_session_audio(VoiceToTextStreamingState* state,
                                                 const std::shared_ptr<os::WebSocketTask>& task) {
  // A newer connect has queued its own flush behind this one, or the
  // session has been closed.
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
