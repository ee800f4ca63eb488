// The receive loop of the realtime stream: turns what the service sends
// into the session's transcript state and, while the session is the
// current one, the overlay's live text.
//
// It never reconnects; a dead socket is found by the idle monitor or by the
// next start.

#include <chrono>
#include <cstddef>
#include <deque>

#include "features/voice_to_text/stream_transcript.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/system_log.h"

namespace zunt::mac {

namespace {

// The longest one wait for a message lasts before the loop looks again; a
// stop ends it at once.
constexpr auto kReceiveWaitBound = std::chrono::seconds(5);
// How many receives wait for messages at once.
constexpr std::size_t kReceivesAhead = 64;

}  // namespace

void VoiceToTextFeature::start_receive_loop(VoiceToTextStreamingState& session) {
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  session.receive_stop.request_stop();
  if (session.receive_thread.joinable()) session.receive_thread.join();
  const std::shared_ptr<RealtimeSocketSlot> socket = session.socket;
  if (!socket->task()) return;
  session.receive_stop = std::stop_source();
  VoiceToTextStreamingState* state = &session;
  try {
    // The session outlives the loop: its close joins the loop first.
    session.receive_thread = std::thread(
        [this, state, socket, stop = session.receive_stop.get_token()] { run_receive_loop(*state, socket, stop); });
  } catch (const std::system_error&) {
    session.receive_stop.request_stop();
    os::system_log("[STT_DIAG] ws_receive_loop not started: no thread available");
  }
}

void VoiceToTextFeature::stop_receive_loop(VoiceToTextStreamingState& session, bool cancel_task) {
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  // Before the cancel: the loop must not take its "cancelled" for a
  // failure of the stream.
  session.receive_stop.request_stop();
  if (cancel_task) {
    if (auto task = session.socket->task()) task->cancel(os::kWebSocketCloseNormal);
  }
  if (session.receive_thread.joinable()) session.receive_thread.join();
}

void VoiceToTextFeature::ask_receive_loop_to_stop(VoiceToTextStreamingState& session) {
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  session.receive_stop.request_stop();
}

void VoiceToTextFeature::run_receive_loop(VoiceToTextStreamingState& session,
                                          std::shared_ptr<RealtimeSocketSlot> socket, std::stop_token stop) {
  os::system_log("[STT_DIAG] ws_receive_loop_start");
  ReceiveRunLog log;
  std::shared_ptr<os::WebSocketTask> task;
  // Receives issued ahead, oldest first: the socket's thread hands over a
  // backlog a window at a time, instead of one message per wake of each
  // thread, which on a busy machine costs more than the message itself.
  std::deque<os::WebSocketReceive> pending;
  StreamTranscriptState& stream = session.transcript;
  while (!stop.stop_requested()) {
    {
      std::lock_guard<std::mutex> guard(socket->mutex);
      if (socket->ws_task != task) {
        // Receives of an earlier run wait in the slot; they hold this
        // task's next messages.
        task = socket->ws_task;
        pending = std::exchange(socket->pending_receives, {});
      }
    }
    if (!task) {
      os::system_log("[STT_DIAG] ws_receive_loop_end reason=nil_task");
      break;
    }
    while (pending.size() < kReceivesAhead) pending.push_back(task->receive());
    bool completed = false;
    while (!stop.stop_requested() && !(completed = pending.front().wait_for(kReceiveWaitBound, stop))) {
    }
    // Told to stop: the receives stay outstanding (or their messages
    // unread) for the next run, below.
    if (!completed || stop.stop_requested()) break;
    const os::WebSocketReceiveResult result = pending.front().result();
    pending.pop_front();
    if (!result.message) {
      // Every later receive fails the same way.
      pending.clear();
      {
        std::lock_guard<std::mutex> guard(transcript_mutex_);
        stream.error = true;
        stream.error_message = result.error;
        stream.commit_in_flight = false;
      }
      transcript_cv_.notify_all();
      os::system_log("[STT_DIAG] ws_receive_error message=", os::escape_for_log(result.error));
      break;
    }
    {
      std::lock_guard<std::mutex> guard(transcript_mutex_);
      stream.opened = true;
    }
    const auto frame = vtt_detail::read_realtime_frame(result.message->content);
    if (frame && !apply_realtime_frame(session, *frame, log)) break;
  }
  if (!pending.empty() && task) {
    std::lock_guard<std::mutex> guard(socket->mutex);
    if (socket->ws_task == task) socket->pending_receives = std::move(pending);
  }
  os::system_log("[STT_DIAG] ws_receive_loop_stop");
}

bool VoiceToTextFeature::apply_realtime_frame(VoiceToTextStreamingState& session,
                                              const vtt_detail::RealtimeFrame& frame, ReceiveRunLog& log) {
  using Kind = vtt_detail::RealtimeFrame::Kind;
  StreamTranscriptState& stream = session.transcript;
  // A detached session's words belong to an older dictation: the overlay
  // shows the newer recording's.
  const bool shown = !session.detached.load();
  if (frame.repaired_bytes > 0) {
    os::system_log("[ElevenLabsSTT] Sanitizing invalid UTF-8 in transcript (", frame.repaired_bytes, " bytes)");
  }
  switch (frame.kind) {
    case Kind::partial: {
      if (frame.text.empty()) return true;
      {
        // Nobody waits for a partial alone.
        std::lock_guard<std::mutex> guard(transcript_mutex_);
        stream.partial = frame.text;
      }
      if (!log.first_partial) {
        log.first_partial = true;
        os::system_log("[STT_DIAG] ws_first_partial chars=", frame.text.size());
      }
      // Only the newest partial matters to the overlay; the views never
      // hold up reading the next message.
      if (shown) overlay_text_relay_.offer(frame.text);
      return true;
    }
    case Kind::committed: {
      std::string joined;
      {
        std::lock_guard<std::mutex> guard(transcript_mutex_);
        if (!frame.text.empty()) stream.committed_segments.push_back(frame.text);
        stream.partial.clear();
        stream.commit_in_flight = false;
        stream.bytes_pending = 0;
        stream.last_commit_time = std::chrono::steady_clock::now();
        joined = vtt_detail::join_committed_segments(stream.committed_segments);
      }
      transcript_cv_.notify_all();
      if (!frame.text.empty() && !log.first_committed) {
        log.first_committed = true;
        os::system_log("[STT_DIAG] ws_first_committed chars=", frame.text.size());
      }
      if (shown && !joined.empty()) emit_overlay_transcript(joined);
      return true;
    }
    case Kind::terminal_error: {
      {
        std::lock_guard<std::mutex> guard(transcript_mutex_);
        stream.error = true;
        stream.error_message = frame.text;
        stream.commit_in_flight = false;
      }
      transcript_cv_.notify_all();
      os::system_log("[STT_DIAG] ws_terminal_error type=", os::escape_for_log(frame.type),
                     " message=", os::escape_for_log(frame.text));
      return false;
    }
    case Kind::session_ended: {
      if (!log.session_ended) {
        log.session_ended = true;
        os::system_log("[STT_DIAG] ws_session_ended");
      }
      {
        std::lock_guard<std::mutex> guard(transcript_mutex_);
        stream.commit_in_flight = false;
      }
      transcript_cv_.notify_all();
      return shown && recording_.load();
    }
    case Kind::other:
      return true;
  }
  return true;
}

}  // namespace zunt::mac
