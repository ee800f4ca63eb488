#pragma once
// One streaming session: the microphone capture, the converter that turns
// its buffers into the service's PCM, the serial queue that carries every
// buffer operation, and the audio kept for the recording and for the socket
// until it opens.
//
// The feature owns the current session and publishes it under its
// streaming mutex. A stop that still waits for the answer to its final
// commit shares the session; when a newer recording starts meanwhile, the
// session is detached from the feature and stays with that stop, its
// stream state and receive loop with it, until the stop closes it.
// The capture tap runs on the engine's audio thread and alone uses the
// converter; the audio buffers below are touched only on `io_queue`.
// Members are destroyed engine first (no tap call after that), then the
// queue (its last steps still find the buffers and the socket), then the
// rest; the receive loop is joined before (see release_streaming_state).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/audio_engine.h"
#include "os/pcm_converter.h"
#include "os/serial_queue.h"
#include "os/websocket_task.h"

namespace zunt::mac {

// The socket side of a session: its realtime task (null before the first
// connect), swapped only by a connect or a close. The task is shared with
// whoever is using it (stream threads, queued sends), so that a swap never
// frees it under them; completions hold only state of their own. `mutex`
// is the innermost lock: the feature may hold its streaming mutex around
// it, never the other way round.
struct RealtimeSocketSlot {
  std::shared_ptr<os::WebSocketTask> task() const {
    std::lock_guard<std::mutex> guard(mutex);
    return ws_task;
  }
  // Takes the task out (with its pending receives), leaving the slot empty.
  std::shared_ptr<os::WebSocketTask> take() {
    std::lock_guard<std::mutex> guard(mutex);
    pending_receives.clear();
    return std::move(ws_task);
  }
  // Takes the task out for good: a connect still under way stores nothing.
  std::shared_ptr<os::WebSocketTask> close() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    pending_receives.clear();
    return std::move(ws_task);
  }
  bool is_closed() const {
    std::lock_guard<std::mutex> guard(mutex);
    return closed;
  }

  mutable std::mutex mutex;
  std::shared_ptr<os::WebSocketTask> ws_task;
  // The receives of `ws_task` that a receive loop stopped waiting for, in
  // the order issued. They keep their places in the task's line, so the
  // next loop waits on them instead of asking anew (a new receive would
  // leave their messages unread).
  std::deque<os::WebSocketReceive> pending_receives;
  // The session has been closed.
  bool closed = false;
};

// What the stream has answered for the recording a session serves. Every
// field is under the feature's transcript mutex, which one condition
// variable shares for all sessions.
struct StreamTranscriptState {
  std::vector<std::string> committed_segments;
  std::string partial;
  bool error = false;
  std::string error_message;
  // Audio went out or the service answered: the socket did open.
  bool opened = false;
  uint64_t bytes_pending = 0;
  bool commit_in_flight = false;
  std::chrono::steady_clock::time_point last_commit_time = std::chrono::steady_clock::now();
};

struct VoiceToTextStreamingState {
  // What the recording keeps for its WAV file, and what the socket has not
  // taken yet; the bounds keep a long or unconnected recording from growing
  // without limit.
  static constexpr uint64_t kMaxRecordedBytes = 104857600;  // 100 MiB
  static constexpr uint64_t kMaxPreSessionBytes = 1048576;  // 1 MiB, about 32.8 s

  explicit VoiceToTextStreamingState(bool no_store) : no_store(no_store) {}

  // On io_queue only.
  std::vector<uint8_t> recorded_pcm;
  std::vector<std::vector<uint8_t>> pre_session_chunks;
  // Written on io_queue; also read by the feature to tell whether audio is
  // still waiting for the socket.
  std::atomic<uint64_t> pre_session_bytes{0};
  // The recording must not be kept (privacy setting at its start). Set again
  // when a kept session is reused, while its queue may still be running.
  std::atomic<bool> no_store;

  // The realtime socket; shared with the stream's threads, which may
  // outlive the session by the time they notice it has gone.
  const std::shared_ptr<RealtimeSocketSlot> socket = std::make_shared<RealtimeSocketSlot>();
  // On io_queue only: the task that has been given the pre-session audio.
  // Live chunks go to this task alone; until a new task has had its flush,
  // they wait behind the older audio instead of overtaking it.
  std::shared_ptr<os::WebSocketTask> live_task;

  // Under the feature's transcript mutex.
  StreamTranscriptState transcript;
  // The socket is still being opened; cleared under the transcript mutex.
  std::atomic<bool> connecting{false};
  // The connect waits for its speech token.
  std::atomic<bool> awaiting_token{false};
  // The generation of the stop that still needs this session's stream (its
  // final commit and answer); zero for none. Under the feature's lifecycle
  // mutex.
  uint64_t held_by_stop = 0;
  // Taken from the feature by a newer recording: only its stop uses it,
  // and nothing of it reaches the views.
  std::atomic<bool> detached{false};
  // The receive loop; started, stopped and joined under the feature's
  // thread join mutex. A stop request ends the loop's wait at once, so
  // that handing the session on never waits for a message.
  std::stop_source receive_stop{std::nostopstate};
  std::thread receive_thread;

  os::SerialQueue io_queue{"com.zunt.macos.stt.io"};
  // Used only by the capture tap; kept for the whole session so that the
  // resampler's state carries over from buffer to buffer, across restarts.
  std::optional<os::PcmConverter> converter;
  // The tap is installed and the engine runs. Changed only by the feature's
  // start and stop transitions.
  bool capture_running = false;

  std::unique_ptr<os::AudioEngine> engine;
};

namespace vtt_detail {

// Closes a session whose receive loop has been joined: the capture stops
// before anything it could reach goes, the queued steps finish, and the
// socket is closed. Whoever still shares the session finds it closed.
void release_streaming_state(const std::shared_ptr<VoiceToTextStreamingState>& state);

// On the session's queue: keeps what still fits of `chunk` in the
// recording, and in the audio waiting for the socket; what does not fit is
// dropped.
void append_to_recording(VoiceToTextStreamingState& state, const std::vector<uint8_t>& chunk);
void hold_for_socket(VoiceToTextStreamingState& state, const std::vector<uint8_t>& chunk);

// Whether the session's socket can take sends: it has a task, and the task
// is connecting or open. A task counts from the moment it is resumed, so a
// send's time bound also covers the handshake of a socket still opening.
bool is_ws_task_connected(const VoiceToTextStreamingState* state);

// Sends one message as a text frame on the session's socket and waits at
// most `timeout_ms` for the send to complete. True only for a send that
// completed in time without an error; one that completes later is ignored
// (the frame may still go out).
bool send_ws_json(const VoiceToTextStreamingState* state, const nlohmann::json& message, int32_t timeout_ms);

// The same in two halves, for a sender that has other things to do before
// it needs to know: the message handed to the socket (null when the socket
// cannot take sends or the message cannot be written), then at most one
// wait for its send.
struct WsSend;
std::shared_ptr<WsSend> post_ws_json(const VoiceToTextStreamingState* state, const nlohmann::json& message);
bool await_ws_send(const std::shared_ptr<WsSend>& send, int32_t timeout_ms);

// A commit handed to the session's socket, on the session's queue behind
// the audio queued before it, and marked in flight.
struct CommitSend {
  std::shared_ptr<WsSend> send;  // null: the socket could not take it
  bool connected = false;        // the socket took sends when it was handed over
  uint64_t bytes_pending = 0;    // what it commits, for the log
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace vtt_detail

}  // namespace zunt::mac
