// Keeps a finished session's socket for the next recording: pings it every
// five seconds while no recording runs, and marks the session for
// reconnection once a ping goes unanswered. It never closes the session;
// the next start or the token refresh loop replaces a marked one.

#include <chrono>
#include <string>

#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/semaphore.h"
#include "os/system_log.h"

namespace zunt::mac {

namespace {

constexpr auto kPongTimeout = std::chrono::seconds(5);
constexpr auto kPingInterval = std::chrono::seconds(5);

int numeric_state(os::WebSocketTaskState state) { return static_cast<int>(state); }

}  // namespace

void VoiceToTextFeature::start_idle_session_monitor() {
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  {
    std::lock_guard<std::mutex> guard(idle_monitor_mutex_);
    idle_monitor_stop_.request_stop();
  }
  if (idle_monitor_thread_.joinable()) idle_monitor_thread_.join();
  std::shared_ptr<RealtimeSocketSlot> socket;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    if (streaming_state_ && streaming_state_->socket->task()) socket = streaming_state_->socket;
  }
  if (!socket) return;
  std::stop_token stop;
  {
    std::lock_guard<std::mutex> guard(idle_monitor_mutex_);
    idle_monitor_stop_ = std::stop_source();
    stop = idle_monitor_stop_.get_token();
  }
  try {
    idle_monitor_thread_ = std::thread([this, socket, stop] { run_idle_session_monitor(socket, stop); });
  } catch (const std::system_error&) {
    os::system_log("[STT_DIAG] idle_session_monitor not started: no thread available");
  }
}

void VoiceToTextFeature::stop_idle_session_monitor() {
  {
    std::lock_guard<std::mutex> guard(idle_monitor_mutex_);
    idle_monitor_stop_.request_stop();
  }
  std::lock_guard<std::mutex> join_guard(thread_join_mutex_);
  if (idle_monitor_thread_.joinable()) idle_monitor_thread_.join();
}

void VoiceToTextFeature::mark_session_for_reconnect() {
  session_needs_reconnect_ = true;
  {
    // Under its lock, so that the refresh loop cannot miss the wake-up
    // between its check and its wait.
    std::lock_guard<std::mutex> guard(token_refresh_mutex_);
  }
  token_refresh_cv_.notify_all();
}

void VoiceToTextFeature::run_idle_session_monitor(std::shared_ptr<RealtimeSocketSlot> socket, std::stop_token stop) {
  os::system_log("[STT_DIAG] idle_session_monitor_start");
  while (!stop.stop_requested()) {
    const auto task = socket->task();
    if (!task) {
      os::system_log("[STT_DIAG] idle_session_monitor: nil task, marking reconnect");
      mark_session_for_reconnect();
      break;
    }
    // A socket still opening counts as alive, as it does for sends.
    const auto state = task->state();
    if (state != os::WebSocketTaskState::running && state != os::WebSocketTaskState::connecting) {
      os::system_log("[STT_DIAG] idle_session_monitor: task not running (state=", numeric_state(state),
                     "), marking reconnect");
      mark_session_for_reconnect();
      break;
    }
    // The pong may come after this wait has given up.
    struct Pong {
      os::Semaphore arrived;
      std::string error;
    };
    auto pong = std::make_shared<Pong>();
    task->send_ping([pong](const std::string& error) {
      pong->error = error;
      pong->arrived.signal();
    });
    const bool answered = pong->arrived.wait_for(kPongTimeout, stop);
    if (stop.stop_requested()) break;
    if (!answered) {
      os::system_log("[STT_DIAG] idle_session_monitor: ping timeout, marking reconnect");
      mark_session_for_reconnect();
      break;
    }
    if (!pong->error.empty()) {
      os::system_log("[STT_DIAG] idle_session_monitor: error=", os::escape_for_log(pong->error),
                     ", marking reconnect");
      mark_session_for_reconnect();
      break;
    }
    std::unique_lock<std::mutex> lock(idle_monitor_mutex_);
    idle_monitor_cv_.wait_for(lock, stop, kPingInterval, [] { return false; });
  }
  {
    // Whoever waits for a reconnect mark looks again.
    std::lock_guard<std::mutex> guard(idle_monitor_mutex_);
  }
  idle_monitor_cv_.notify_all();
  os::system_log("[STT_DIAG] idle_session_monitor_stop");
}

}  // namespace zunt::mac
