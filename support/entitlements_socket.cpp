#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "os/system_log.h"
#include "os/websocket_task.h"
#include "support/account_event.h"
#include "support/entitlements_client.h"
#include "support/parse_error_text.h"
#include "support/text_utils.h"

namespace zunt::mac {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSocketPath = "/v1/ws/entitlements";
constexpr const char* kPing = R"({"type":"ping"})";

// The client whose socket worker runs on this thread, if any: a stop from
// the event callback must not wait for the thread it runs on.
thread_local const EntitlementsClient* worker_of = nullptr;

int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string socket_url_for(const std::string& base) {
  static constexpr std::string_view kHttps = "https://";
  static constexpr std::string_view kHttp = "http://";
  if (base.starts_with(kHttps)) return "wss://" + base.substr(kHttps.size()) + kSocketPath;
  if (base.starts_with(kHttp)) return "ws://" + base.substr(kHttp.size()) + kSocketPath;
  return base + kSocketPath;
}

// What a URL parser refuses outright: nothing, or unescaped blanks and
// control characters. Anything else goes to the task, which reports a URL it
// cannot use as a failed connection.
bool can_make_url(const std::string& url) {
  return !url.empty() && std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

}  // namespace

void EntitlementsClient::set_socket_timings(const SocketTimings& timings) {
  std::lock_guard<std::mutex> control(realtime_control_mutex);
  if (!realtime_thread.joinable()) socket_timings = timings;
}

bool EntitlementsClient::is_realtime_connected() const { return realtime_connected.load(); }

void EntitlementsClient::start_realtime_websocket(RealtimeCallback callback) {
  if (worker_of == this) {
    os::system_log("[Entitlements] WebSocket restart from its own event callback ignored");
    return;
  }
  std::lock_guard<std::mutex> control(realtime_control_mutex);
  stop_realtime_locked();
  realtime_callback = std::move(callback);
  realtime_running = true;
  realtime_thread = std::thread([this, timings = socket_timings] { realtime_worker(timings); });
}

void EntitlementsClient::stop_realtime_websocket() {
  if (worker_of == this) {
    // Called from the event callback: ask the worker to end and leave the
    // join to the next start, stop or the destructor.
    request_realtime_stop();
    return;
  }
  std::lock_guard<std::mutex> control(realtime_control_mutex);
  stop_realtime_locked();
}

void EntitlementsClient::request_realtime_stop() {
  realtime_running = false;
  {
    // Taken so that a worker between its test of the flag and its wait
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> wake(realtime_wake_mutex);
  }
  realtime_wake.notify_all();
  // Cancelling ends an outstanding receive at once, so the worker leaves
  // its receive wait without waiting it out.
  std::shared_ptr<os::WebSocketTask> task;
  {
    std::lock_guard<std::mutex> guard(realtime_mutex);
    task = std::move(realtime_task);
  }
  if (task) task->cancel(os::kWebSocketCloseNormal);
}

void EntitlementsClient::stop_realtime_locked() {
  request_realtime_stop();
  if (realtime_thread.joinable()) realtime_thread.join();
  realtime_connected = false;
  realtime_callback = nullptr;
}

bool EntitlementsClient::wait_while_running(std::chrono::milliseconds duration,
                                            std::chrono::milliseconds slice) {
  // Whole slices only, as the waits have always been measured; the wait
  // itself ends the moment the socket is stopped.
  if (slice.count() <= 0) slice = std::chrono::milliseconds(1);
  const auto whole = slice * (duration / slice);
  std::unique_lock<std::mutex> wake(realtime_wake_mutex);
  realtime_wake.wait_for(wake, whole, [this] { return !realtime_running.load(); });
  return realtime_running.load();
}

void EntitlementsClient::deliver_realtime_message(const os::WebSocketMessage& message) {
  // A data frame counts when its bytes are UTF-8 text.
  if (message.type == os::WebSocketMessage::Type::data && !support::is_valid_utf8(message.content)) return;
  auto frame = read_account_event_frame(message.content);
  if (!frame.error.empty()) {
    os::system_log("[Entitlements] WebSocket parse error: ", frame.error);
    return;
  }
  if (!frame.event || !realtime_callback) return;
  // The handler's own failures end only this event, not the socket.
  try {
    realtime_callback(frame.event->type, frame.event->payload);
  } catch (const std::exception& e) {
    os::system_log("[Entitlements] WebSocket parse error: ", support::parse_error_without_excerpt(e.what()));
  } catch (...) {
    os::system_log("[Entitlements] WebSocket parse error: unknown exception");
  }
}

void EntitlementsClient::realtime_worker(SocketTimings timings) {
  worker_of = this;
  auto delay = timings.initial_reconnect_delay;
  auto grow_delay = [&] { delay = std::min(delay * 2, timings.max_reconnect_delay); };

  while (realtime_running) {
    const std::string base = get_accounts_url().value_or("");
    const std::string token = get_entitlement_jwt_cached();
    if (token.empty()) {
      if (!wait_while_running(delay, timings.wait_slice)) break;
      grow_delay();
      continue;
    }

    const std::string url = socket_url_for(base);
    const int64_t connected_at = unix_seconds();
    if (!can_make_url(url)) {
      if (!wait_while_running(delay, timings.wait_slice)) break;
      grow_delay();
      continue;
    }

    std::shared_ptr<os::WebSocketTask> task;
    try {
      task = std::make_shared<os::WebSocketTask>(
          url, std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}});
    } catch (const std::exception& e) {
      // No thread for the connection: try again later, like any failed connection.
      os::system_log("[Entitlements] WebSocket task could not be made: ", e.what());
      if (!wait_while_running(delay, timings.wait_slice)) break;
      grow_delay();
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(realtime_mutex);
      // A stop that came first has nothing to cancel; this task never starts.
      if (!realtime_running) break;
      realtime_task = task;
    }
    task->resume();
    realtime_connected = true;
    os::system_log("[Entitlements] WebSocket connected to ", os::escape_for_log(url));

    // The completions may run after the worker (and the client) are gone:
    // they touch nothing but standard error.
    task->send_text(kPing, [](const std::string& error) {
      if (!error.empty() && error != "cancelled") os::system_log("[Entitlements] WebSocket ping send error");
    });
    auto last_ping = Clock::now();
    int64_t last_message = unix_seconds();

    // One receive outstanding at a time; a wait that times out keeps it, as
    // it holds the place of the next message.
    std::optional<os::WebSocketReceive> receive;
    while (realtime_running) {
      if (!receive) receive = task->receive();
      const bool completed = receive->wait_for(timings.receive_wait);
      if (!realtime_running) break;

      if (Clock::now() - last_ping >= timings.ping_interval) {
        last_ping = Clock::now();
        task->send_text(kPing, [](const std::string&) {});
        if (unix_seconds() - last_message >= timings.stale_after.count()) {
          os::system_log("[Entitlements] WebSocket stale (no messages for 90s), reconnecting...");
          break;
        }
      }
      if (!completed) continue;

      const auto result = receive->result();
      receive.reset();
      if (!result.error.empty()) {
        os::system_log("[Entitlements] WebSocket receive error, reconnecting...");
        break;
      }
      if (!result.message) continue;
      last_message = unix_seconds();
      deliver_realtime_message(*result.message);
    }

    realtime_connected = false;
    {
      std::lock_guard<std::mutex> guard(realtime_mutex);
      if (realtime_task == task) realtime_task.reset();
    }
    task->cancel(os::kWebSocketCloseNormal);
    receive.reset();
    task.reset();  // joins the connection's thread; its completions have all run

    if (!realtime_running) break;
    if (unix_seconds() - connected_at < timings.transient_after.count()) {
      os::system_log("[Entitlements] WebSocket reconnecting in ", delay.count(), "ms...");
      if (!wait_while_running(delay, timings.wait_slice)) break;
      grow_delay();
    } else {
      os::system_log("[Entitlements] WebSocket reconnecting in 250ms (transient drop)...");
      if (!wait_while_running(3 * timings.wait_slice, timings.wait_slice)) break;
      delay = timings.initial_reconnect_delay;
    }
  }
  worker_of = nullptr;
}

}  // namespace zunt::mac
