#pragma once
// A WebSocket client connection in the shape of the platform's URL-session
// WebSocket task.
//
// Life of a task:
//   suspended   made, nothing on the network yet
//   connecting  after resume(): resolve, TCP, TLS (wss), then the HTTP
//               upgrade carrying the request's header fields
//   running     the upgrade was accepted; messages flow
//   canceling   cancel() was called; the close handshake is under way
//   completed   the connection is over (refused, failed, closed by either
//               side or cancelled); every later operation fails at once
//
// Threads. Each task owns one I/O thread, started when the task is made and
// joined when it is destroyed. Every member function may be called from any
// thread and returns at once: connecting, sending and closing happen on the
// I/O thread, and every completion handler runs there, one at a time. Keep
// handlers short; they may call back into the task. Do not destroy the task
// from one of its own handlers.
//
// Completions. Every send, receive and ping gets its completion exactly
// once: with the outcome, or with the error "cancelled" when the task is
// cancelled or destroyed first. A destroyed task has run all of them by the
// time its destructor returns. Errors are readable descriptions, never
// exceptions: "cancelled", "WebSocket handshake refused: HTTP 403
// Forbidden", "TLS handshake with example.com failed: certificate verify
// failed ...", "connection closed by peer (code 1000)", and so on.
//
// Receiving. Each receive takes the next message in arrival order; receives
// issued together are served in the order they were issued. Frames are read
// from the moment the connection opens (so pings are answered and pongs and
// the peer's close are seen even when nobody is receiving); messages wait in
// the task until a receive takes them, so a message is never dropped. When
// the connection ends, the messages that already arrived are still handed
// out, then every receive fails with the error that ended it (after a
// cancel, with "cancelled" and without the leftovers).
// A caller that waits for a receive with a time limit and gives up must NOT
// issue another receive for the next attempt: the one outstanding still
// holds the place in line and will get the next message. Keep waiting on it
// instead; the WebSocketReceive handle below exists for exactly that:
//
//   std::optional<os::WebSocketReceive> pending;
//   while (wanted) {
//     if (!pending) pending = task.receive();
//     if (!pending->wait_for(5s)) continue;        // still outstanding
//     auto result = pending->result();
//     pending.reset();                             // the next pass asks anew
//     ...
//   }
//
// With the completion form, the same holds: the completion given to the
// outstanding receive is the one that gets the message, whenever it comes,
// so it must only touch state it shares (a std::shared_ptr it holds), never
// the stack of a waiter that may have left.
//
// Time limits. Connecting, from the name lookup to the accepted upgrade,
// has 60 s. A cancelled connection gives the peer 3 s to answer its close
// frame, a destroyed one 0.5 s; then the socket is dropped. A name lookup
// under way cannot be interrupted, so destruction also waits for that.
// An open connection has no idle limit: pinging is the caller's business.
//
// Trust. wss uses the system's certificate store (OpenSSL's default verify
// paths, which the SSL_CERT_FILE and SSL_CERT_DIR environment variables
// override) and checks that the certificate names the URL's host (a DNS
// name or an IP address). The host name is sent as SNI.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace os {

namespace detail {
class WebSocketEngine;
struct WebSocketReceiveSlot;
}  // namespace detail

enum class WebSocketTaskState { suspended, connecting, running, canceling, completed };

struct WebSocketMessage {
  enum class Type { string, data };
  Type type = Type::string;
  // The text (UTF-8) of a string message, the bytes of a data message.
  std::string content;
};

struct WebSocketReceiveResult {
  // Set when a message arrived; then `error` is empty.
  std::optional<WebSocketMessage> message;
  // Set when the receive failed; then `message` is empty.
  std::string error;
};

// Close codes callers use.
inline constexpr int kWebSocketCloseNormal = 1000;
inline constexpr int kWebSocketCloseGoingAway = 1001;

// A receive that can be waited on as often as needed; copies share it.
class WebSocketReceive {
 public:
  // True once the receive has completed (at once if it already has).
  bool wait_for(std::chrono::milliseconds timeout) const;
  // The same, but also false the moment `stop` is requested, so that a loop
  // told to stop is not held until its wait runs out. The receive stays
  // outstanding either way.
  bool wait_for(std::chrono::milliseconds timeout, const std::stop_token& stop) const;
  bool is_complete() const;
  // The outcome; only meaningful once is_complete().
  WebSocketReceiveResult result() const;

 private:
  friend class WebSocketTask;
  explicit WebSocketReceive(std::shared_ptr<detail::WebSocketReceiveSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::WebSocketReceiveSlot> slot_;
};

class WebSocketTask {
 public:
  // "" on success.
  using SendCompletion = std::function<void(const std::string& error)>;
  using ReceiveCompletion = std::function<void(WebSocketReceiveResult result)>;
  // "" when the pong came back.
  using PongHandler = std::function<void(const std::string& error)>;

  // `url`: ws:// or wss://, host (name, IPv4, or [IPv6]), optional port,
  // path and query. `headers` go into the upgrade request as given. A URL
  // that cannot be used is reported as the task's error once resumed.
  WebSocketTask(std::string url, std::vector<std::pair<std::string, std::string>> headers = {});
  // Cancels with code 1001 when still open, gives the close handshake a
  // short bound, completes whatever is outstanding with "cancelled", and
  // joins the I/O thread.
  ~WebSocketTask();
  WebSocketTask(const WebSocketTask&) = delete;
  WebSocketTask& operator=(const WebSocketTask&) = delete;

  // Starts connecting in the background; later calls do nothing.
  void resume();

  // Sends one text message once the connection is open (sends queue up
  // until then, and go out in order).
  void send_text(std::string text, SendCompletion completion);
  // Asks for the next message.
  void receive(ReceiveCompletion completion);
  // The same, as a handle to wait on.
  [[nodiscard]] WebSocketReceive receive();
  // Sends a ping; the handler runs when its pong arrives (pongs answer pings
  // in order) or with the error that ended the connection.
  void send_ping(PongHandler pong_handler);

  // Ends the task: outstanding and later operations complete with
  // "cancelled" at once; an open connection is closed with `close_code` and
  // `reason` (the close handshake is given a few seconds, then the socket is
  // dropped). Any thread, any number of times; only the first counts.
  void cancel(int close_code = kWebSocketCloseNormal, std::string reason = {});

  WebSocketTaskState state() const;

 private:
  std::shared_ptr<detail::WebSocketEngine> engine_;
};

}  // namespace os
