// The only file that sees Beast: it is slow to compile, and nothing outside
// needs more than the plain interface in the header.

#include "os/websocket_task.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "os/system_log.h"

namespace os {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// The platform's default request time-out bounds resolving, connecting, TLS
// and the upgrade together.
constexpr std::chrono::seconds kConnectTimeout{60};
// How long a cancelled connection waits for the peer's close frame.
constexpr std::chrono::seconds kCloseBound{3};
// The same when the task is being destroyed: the destructor waits for it.
constexpr std::chrono::milliseconds kCloseBoundOnDestroy{500};

// The error that settle_all gives every pending and later operation once a cancel has been
// handled.
const char kCancelled[] = "cancelled";

// The parts of a ws or wss URL that connecting needs. parse_url fills in port with the scheme's
// default when none was given.
struct WebSocketUrl {
  bool secure = false;
  std::string host;         // without brackets
  std::string port;         // digits
  std::string host_header;  // as sent in Host
  std::string target;       // path and query
  bool host_is_address = false;
};

// Only `text` is folded, so `lower` must already be lowercase; passing "WSS" as `lower` would
// never match.
bool equals_lowercase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b; });
}

std::optional<WebSocketUrl> parse_url(const std::string& text) {
  WebSocketUrl url;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  std::string_view scheme(text.data(), scheme_end);
  if (equals_lowercase(scheme, "wss")) {
    url.secure = true;
  } else if (!equals_lowercase(scheme, "ws")) {
    return std::nullopt;
  }
  std::string_view rest(text);
  rest.remove_prefix(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // User info is dropped. Because rfind takes the last '@', an '@' inside the user part stays out
  // of the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
    }
  } else {
    // Without brackets the last colon splits off the port. When there is no colon, substr with
    // npos keeps the whole authority as the host.
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\') return std::nullopt;
  }
  if (!port.empty()) {
    // A limit of five digits keeps stoi within int range. Leading zeros pass, and "0080" becomes
    // "80" through to_string, so it then equals the default port.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    url.port = std::to_string(number);
  }
  const std::string default_port = url.secure ? "443" : "80";
  url.host = std::string(host);
  error_code ec;
  // host_is_address later decides whether TLS checks the certificate against an IP address or a
  // host name.
  asio::ip::make_address(url.host, ec);
  url.host_is_address = !ec;
  // Only a host containing a colon, an IPv6 literal, is put back in brackets for the Host header.
  std::string bracketed = host.find(':') != std::string_view::npos ? "[" + url.host + "]" : url.host;
  url.host_header = url.port.empty() || url.port == default_port ? bracketed : bracketed + ":" + url.port;
  if (url.port.empty()) url.port = default_port;

  std::string_view path_and_query = after.substr(0, after.find('#'));
  if (path_and_query.empty() || path_and_query.front() != '/') {
    url.target = "/" + std::string(path_and_query);
  } else {
    url.target = std::string(path_and_query);
  }
  for (char c : url.target) {
    if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
  }
  return url;
}

// Header names and values go into the request as they stand, so nothing
// that would end a line may be among them.
bool is_safe_header_text(const std::string& text) {
  // The three-character view includes the NUL byte, which a plain C-string literal would end at.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// A close reason is at most 123 bytes; cut at a character boundary.
std::string clip_close_reason(std::string reason) {
  if (reason.size() <= 123) return reason;
  std::size_t size = 123;
  while (size > 0 && (static_cast<unsigned char>(reason[size]) & 0xC0) == 0x80) --size;
  reason.resize(size);
  return reason;
}

// Codes a close frame may carry; anything else closes without a code.
bool is_sendable_close_code(int code) {
  if (code >= 3000 && code <= 4999) return true;
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

// Runs a handler with any exception caught and logged, so a throwing handler cannot unwind through
// the I/O loop or skip the bookkeeping that follows the call. An empty handler is skipped.
template <class F, class... Args>
void call_handler(F& handler, Args&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    system_log("[WebSocket] completion handler threw: ", escape_for_log(e.what()));
  } catch (...) {
    system_log("[WebSocket] completion handler threw");
  }
}

}  // namespace

namespace detail {

// Shared between the handle given to the caller and the completion that runs on the I/O thread.
// The result is set once under the mutex, and then the waiters are woken.
struct WebSocketReceiveSlot {
  std::mutex mutex;
  // Of the kind that a stop request can wake too.
  std::condition_variable_any done;
  std::optional<WebSocketReceiveResult> result;
};

// Everything the I/O thread touches. Shared by the task and by every
// pending handler, so it outlives whichever lets go last. Apart from
// `state_` and the posting functions, its members are only touched on the
// I/O thread.
class WebSocketEngine : public std::enable_shared_from_this<WebSocketEngine> {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // The work guard keeps io_.run() from returning while nothing is queued, so the thread waits for
  // posted work until shut_down releases it.
  WebSocketEngine(std::string url, Headers headers)
      : url_text_(std::move(url)), headers_(std::move(headers)), work_(asio::make_work_guard(io_)) {}

  // The thread holds a shared_ptr, so the engine lives until run returns even after the task is
  // gone. This needs an owning shared_ptr to exist already, because shared_from_this is used.
  void start_thread() {
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
  }

  // From the task's destructor: close down, let the I/O thread run dry and
  // join it.
  void shut_down() {
    // The close request is posted before the guard is released. The loop therefore still has that
    // work and every step the close starts, and run returns, letting join come back, only once
    // nothing is pending.
    post([](WebSocketEngine& e) { e.on_shut_down(); });
    work_.reset();
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Destroyed from one of its own handlers: the thread cannot join
      // itself. It keeps the engine alive and ends once it runs dry.
      system_log("[WebSocket] task destroyed from its own handler; its thread finishes on its own");
      thread_.detach();
      return;
    }
    thread_.join();
  }

  WebSocketTaskState state() const { return state_.load(); }

  // Only a resume from suspended starts connecting. Repeated calls, or calls after a cancel, do
  // nothing.
  void resume() {
    auto expected = WebSocketTaskState::suspended;
    if (!state_.compare_exchange_strong(expected, WebSocketTaskState::connecting)) return;
    post([](WebSocketEngine& e) { e.connect(); });
  }

  // Posted so that the queues are touched only on the I/O thread. The completion runs there too.
  void send_text(std::string text, WebSocketTask::SendCompletion completion) {
    post([text = std::move(text), completion = std::move(completion)](WebSocketEngine& e) mutable {
      e.queue_outgoing(Outgoing{Outgoing::Kind::text, std::move(text), std::move(completion)});
    });
  }

  void send_ping(WebSocketTask::PongHandler handler) {
    post([handler = std::move(handler)](WebSocketEngine& e) mutable {
      // Once the connection is over, the ping is answered at once with the final error and never
      // queued.
      if (!e.final_error_.empty()) {
        call_handler(handler, e.final_error_);
        return;
      }
      // Awaiting from the moment it is asked for: the pong may be read
      // before the ping's write is reported done.
      e.pongs_.push_back(std::move(handler));
      e.queue_outgoing(Outgoing{Outgoing::Kind::ping, {}, {}});
    });
  }

  // A receive may be queued before the connection opens. deliver then hands it a message or the
  // final error as soon as either exists.
  void receive(WebSocketTask::ReceiveCompletion completion) {
    post([completion = std::move(completion)](WebSocketEngine& e) mutable {
      e.receives_.push_back(std::move(completion));
      e.deliver();
    });
  }

  // Moves the state to canceling unless a cancel or the end came first, so concurrent cancels post
  // a single on_cancel. compare_exchange_weak reloads `current` on failure, and the loop re-checks
  // it. A cancel before any resume goes straight to completed in on_cancel.
  void cancel(int close_code, std::string reason) {
    auto current = state_.load();
    for (;;) {
      if (current == WebSocketTaskState::canceling || current == WebSocketTaskState::completed) return;
      if (state_.compare_exchange_weak(current, WebSocketTaskState::canceling)) break;
    }
    post([close_code, reason = std::move(reason)](WebSocketEngine& e) mutable {
      e.on_cancel(close_code, std::move(reason), kCloseBound);
    });
  }

 private:
  using PlainStream = websocket::stream<beast::tcp_stream>;
  using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  struct Outgoing {
    enum class Kind { text, ping };
    Kind kind;
    std::string text;
    WebSocketTask::SendCompletion completion;  // texts only; pings report through pongs_
  };

  template <class F>
  void post(F&& f) {
    // Each posted job holds a shared_ptr, so the engine outlives every job still in the queue.
    asio::post(io_, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(*self); });
  }

  // Calls `f` with the stream once there is one.
  template <class F>
  void with_stream(F&& f) {
    // Does nothing while ws_ holds monostate, that is before connect has built a stream or after
    // it gave up early.
    std::visit(
        [&](auto& ws) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) f(ws);
        },
        ws_);
  }

  // An exception escaping a handler is logged and the loop is entered again. Only a normal return
  // of run ends the thread.
  void run() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        system_log("[WebSocket] I/O thread caught: ", escape_for_log(e.what()));
      }
    }
  }

  // --- connecting ---------------------------------------------------------

  void connect() {
    // A cancel handled before this job runs skips connecting entirely.
    if (cancel_handled_) return;
    url_ = parse_url(url_text_);
    if (!url_) {
      fail_connection("unsupported URL (a ws:// or wss:// URL with a host is needed)");
      return;
    }
    // Headers are checked before any socket exists. An unsafe name shows as "?" in the error, so
    // no line break reaches the message.
    for (const auto& [name, value] : headers_) {
      if (name.empty() || !is_safe_header_text(name) || !is_safe_header_text(value)) {
        fail_connection("invalid header field \"" + (is_safe_header_text(name) ? name : std::string("?")) + "\"");
        return;
      }
    }
    if (url_->secure) {
      if (auto error = make_tls_stream(); !error.empty()) {
        fail_connection(error);
        return;
      }
    } else {
      ws_.emplace<PlainStream>(io_);
    }
    // Tells on_cancel that a step is pending, and that closing the socket will end it.
    connect_in_progress_ = true;
    // The deadline set here on the TCP layer is lifted only after the upgrade succeeds, so the
    // stream steps up to then share it.
    with_stream([&](auto& ws) { beast::get_lowest_layer(ws).expires_after(kConnectTimeout); });
    resolver_.async_resolve(url_->host, url_->port,
                            [self = shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                              self->on_resolved(ec, std::move(results));
                            });
  }

  // Trusts the system's default certificates and requires peer verification. An IP-literal host is
  // checked against the certificate's addresses and sends no server name; a host name is sent as
  // the server name and checked against the certificate's names. Returns an empty string on
  // success and the error text otherwise.
  std::string make_tls_stream() {
    ssl_context_.emplace(asio::ssl::context::tls_client);
    error_code ec;
    ssl_context_->set_default_verify_paths(ec);
    if (ec) return "cannot load the system's trusted certificates: " + ec.message();
    ssl_context_->set_verify_mode(asio::ssl::verify_peer);
    // The stream refers to ssl_context_, so both stay members for the engine's whole life.
    auto& ws = ws_.emplace<TlsStream>(io_, *ssl_context_);
    SSL* ssl = ws.next_layer().native_handle();
    if (url_->host_is_address) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_->host.c_str()) != 1) {
        return "cannot check the certificate against " + url_->host;
      }
    } else {
      if (SSL_set_tlsext_host_name(ssl, url_->host.c_str()) != 1 || SSL_set1_host(ssl, url_->host.c_str()) != 1) {
        return "cannot set up TLS for host " + url_->host;
      }
    }
    return {};
  }

  // True (and the connection failed or closed down) when connecting must
  // not go on.
  bool connecting_must_stop(const error_code& ec, const std::string& failure) {
    // A handled cancel is checked before the error. The connection then ends as completed without
    // a new error, because on_cancel has already settled everything with "cancelled".
    if (cancel_handled_) {
      connect_in_progress_ = false;
      close_socket();
      state_.store(WebSocketTaskState::completed);
      return true;
    }
    if (ec) {
      connect_in_progress_ = false;
      fail_connection(ec == beast::error::timeout ? "timed out connecting to " + endpoint_text() : failure);
      return true;
    }
    return false;
  }

  std::string endpoint_text() const { return url_->host + ":" + url_->port; }

  void on_resolved(error_code ec, tcp::resolver::results_type results) {
    if (connecting_must_stop(ec, "cannot resolve host " + url_->host + ": " + ec.message())) return;
    with_stream([&](auto& ws) {
      beast::get_lowest_layer(ws).async_connect(
          results, [self = shared_from_this()](error_code ec, const tcp::endpoint&) { self->on_connected(ec); });
    });
  }

  void on_connected(error_code ec) {
    if (connecting_must_stop(ec, "cannot connect to " + endpoint_text() + ": " + ec.message())) return;
    // Only a wss stream has a TLS handshake between connecting and the upgrade.
    if (auto* tls = std::get_if<TlsStream>(&ws_)) {
      tls->next_layer().async_handshake(asio::ssl::stream_base::client,
                                        [self = shared_from_this()](error_code ec) { self->on_tls_ready(ec); });
      return;
    }
    upgrade();
  }

  void on_tls_ready(error_code ec) {
    std::string failure;
    if (ec) failure = "TLS handshake with " + url_->host + " failed: " + describe_tls_failure(ec);
    if (connecting_must_stop(ec, failure)) return;
    upgrade();
  }

  // When certificate verification was what failed, OpenSSL's text for its result is appended to
  // the error.
  std::string describe_tls_failure(const error_code& ec) {
    std::string text = ec.message();
    if (auto* tls = std::get_if<TlsStream>(&ws_)) {
      long verify = SSL_get_verify_result(tls->next_layer().native_handle());
      if (verify != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(verify));
    }
    return text;
  }

  void upgrade() {
    with_stream([&](auto& ws) {
      // The TCP stream's deadline, set when connecting began, bounds the
      // upgrade too. The WebSocket layer's own time limits stay off: its
      // handshake timer outlives a failed handshake and would hold the I/O
      // thread for the whole limit; closing has a deadline of ours instead.
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = websocket::stream_base::none();
      limits.idle_timeout = websocket::stream_base::none();
      limits.keep_alive_pings = false;
      ws.set_option(limits);
      ws.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
      }));
      ws.async_handshake(handshake_response_, url_->host_header, url_->target,
                         [self = shared_from_this()](error_code ec) { self->on_upgraded(ec); });
    });
  }

  void on_upgraded(error_code ec) {
    std::string failure;
    // The server answered the upgrade request with an HTTP response that did not accept it. Its
    // status and reason phrase go into the error.
    if (ec == websocket::error::upgrade_declined) {
      failure = "WebSocket handshake refused: HTTP " + std::to_string(handshake_response_.result_int());
      if (!handshake_response_.reason().empty()) failure += " " + std::string(handshake_response_.reason());
    } else if (ec) {
      failure = "WebSocket handshake with " + endpoint_text() + " failed: " + ec.message();
    }
    if (connecting_must_stop(ec, failure)) return;
    connect_in_progress_ = false;
    open_ = true;
    with_stream([&](auto& ws) {
      // Once connected, the deadline is lifted so that an idle connection stays open.
      beast::get_lowest_layer(ws).expires_never();
      // Only called from inside this engine's own reads; the engine is alive.
      ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) on_pong();
      });
    });
    auto expected = WebSocketTaskState::connecting;
    // This fails when a cancel has already moved the state to canceling. Reading and writing are
    // then not started, and the posted on_cancel finds open_ set and sends a close frame.
    if (!state_.compare_exchange_strong(expected, WebSocketTaskState::running)) {
      // A cancel is on its way here; it closes the fresh connection.
      return;
    }
    read_next();
    pump_outgoing();
  }

  // --- traffic ------------------------------------------------------------

  void read_next() {
    with_stream([&](auto& ws) {
      ws.async_read(read_buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
    });
  }

  // Each completed read is a whole message. Its bytes are copied out and the buffer is emptied, so
  // the next read starts fresh.
  void on_read(error_code ec) {
    if (cancel_handled_) return;  // the close under way reads what is left
    if (ec) {
      std::string error;
      // The peer's close frame gives, for example, "connection closed by peer (code 4000, bye)".
      if (ec == websocket::error::closed) {
        with_stream([&](auto& ws) {
          const auto& reason = ws.reason();
          error = "connection closed by peer (code " + std::to_string(static_cast<int>(reason.code));
          if (!reason.reason.empty()) error += ", " + std::string(reason.reason.data(), reason.reason.size());
          error += ")";
        });
      } else {
        error = "connection lost: " + ec.message();
      }
      fail_connection(error);
      return;
    }
    WebSocketMessage message;
    with_stream([&](auto& ws) {
      message.type = ws.got_text() ? WebSocketMessage::Type::string : WebSocketMessage::Type::data;
    });
    message.content = beast::buffers_to_string(read_buffer_.data());
    read_buffer_.consume(read_buffer_.size());
    inbox_.push_back(std::move(message));
    deliver();
    // The next read starts right away, so messages keep collecting in inbox_ even when no receive
    // is waiting.
    read_next();
  }

  // Pongs answer pings in order. Each pong completes the oldest waiting handler with an empty
  // error, and a pong with nobody waiting is dropped.
  void on_pong() {
    if (pongs_.empty()) return;  // unasked for
    auto handler = std::move(pongs_.front());
    pongs_.pop_front();
    // Not from inside Beast's read: the handler may call back in.
    post([handler = std::move(handler)](WebSocketEngine&) mutable { call_handler(handler, std::string()); });
  }

  // After the end, the item is answered with the final error instead of being queued. A ping
  // carries no completion, so nothing is called for it.
  void queue_outgoing(Outgoing item) {
    if (!final_error_.empty()) {
      call_handler(item.completion, final_error_);
      return;
    }
    outbox_.push_back(std::move(item));
    pump_outgoing();
  }

  // Only one write runs at a time, and each completion calls this again. Items wait while
  // connecting or closing, and on_upgraded starts the pump once running.
  void pump_outgoing() {
    if (!open_ || in_flight_ || closing_ || outbox_.empty() || state_.load() != WebSocketTaskState::running) return;
    in_flight_ = std::move(outbox_.front());
    outbox_.pop_front();
    with_stream([&](auto& ws) {
      auto done = [self = shared_from_this()](error_code ec, auto&&...) { self->on_written(ec); };
      if (in_flight_->kind == Outgoing::Kind::text) {
        ws.text(true);
        // The buffer points into in_flight_->text, which must stay in place until on_written runs;
        // settle_all keeps it for that reason.
        ws.async_write(asio::buffer(in_flight_->text), std::move(done));
      } else {
        ws.async_ping({}, std::move(done));
      }
    });
  }

  void on_written(error_code ec) {
    // in_flight_ is cleared first so that the next pump can start.
    auto item = std::move(*in_flight_);
    in_flight_.reset();
    // After a cancel or a failure, settle_all has already called this completion and nulled it, so
    // nothing is reported twice.
    if (cancel_handled_ || !final_error_.empty()) return;  // already reported
    if (ec) {
      std::string error = "send failed: " + ec.message();
      call_handler(item.completion, error);
      fail_connection(error);
      return;
    }
    call_handler(item.completion, std::string());
    pump_outgoing();
  }

  // Hands out what has arrived to the receives waiting, in order; once the
  // connection is over and the leftovers are gone, the rest get its error.
  void deliver() {
    // Example: two receives wait, one message has arrived and the connection has failed; the first
    // receive gets the message and the second gets the error. With no message and no error yet,
    // the receives keep waiting.
    while (!receives_.empty()) {
      WebSocketReceiveResult result;
      if (!inbox_.empty()) {
        result.message = std::move(inbox_.front());
        inbox_.pop_front();
      } else if (!final_error_.empty()) {
        result.error = final_error_;
      } else {
        return;
      }
      auto completion = std::move(receives_.front());
      receives_.pop_front();
      call_handler(completion, std::move(result));
    }
  }

  // --- ending -------------------------------------------------------------

  // Completes whatever waits on the connection with `error`, which stays
  // the answer to every later operation.
  void settle_all(const std::string& error) {
    // The first error is kept, so a failure after a cancel still reports "cancelled".
    if (final_error_.empty()) final_error_ = error;
    // The queues are taken out before any handler runs, so the members are already empty while
    // handlers run. clear() leaves each moved-from deque in a known empty state.
    auto outbox = std::move(outbox_);
    outbox_.clear();
    auto pongs = std::move(pongs_);
    pongs_.clear();
    if (in_flight_) call_handler(in_flight_->completion, final_error_);
    if (in_flight_) in_flight_->completion = nullptr;  // its buffer stays until the write returns
    for (auto& item : outbox) call_handler(item.completion, final_error_);
    for (auto& handler : pongs) call_handler(handler, final_error_);
    deliver();
  }

  // The state becomes completed before the handlers run, so a handler that reads state() already
  // sees completed.
  void fail_connection(const std::string& error) {
    open_ = false;
    close_socket();
    state_.store(WebSocketTaskState::completed);
    settle_all(error);
  }

  // Cancels a pending resolve and closes the socket under the stream. Any pending operation on the
  // stream then finishes with an error, which drives the step's handler.
  void close_socket() {
    resolver_.cancel();
    with_stream([](auto& ws) { beast::get_lowest_layer(ws).close(); });
  }

  // Messages already received are dropped, and waiting receives get "cancelled". Open: a close
  // handshake starts. Mid-connect: the socket is closed and the failing step ends the task through
  // connecting_must_stop. Otherwise (never resumed, or already failed): the task completes at
  // once.
  void on_cancel(int close_code, std::string reason, std::chrono::milliseconds bound) {
    if (cancel_handled_) return;
    cancel_handled_ = true;
    inbox_.clear();
    settle_all(kCancelled);
    if (open_) {
      start_close(close_code, clip_close_reason(std::move(reason)), bound);
    } else if (connect_in_progress_) {
      close_socket();  // the step under way ends with an error and completes the task
    } else {
      state_.store(WebSocketTaskState::completed);
    }
  }

  void start_close(int close_code, std::string reason, std::chrono::milliseconds bound) {
    closing_ = true;
    state_.store(WebSocketTaskState::canceling);
    arm_close_deadline(bound);
    websocket::close_reason frame;
    // A code outside the sendable set still closes, but the frame then carries neither a code nor
    // the reason.
    if (is_sendable_close_code(close_code)) {
      frame.code = static_cast<websocket::close_code>(close_code);
      frame.reason = reason;
    }
    with_stream([&](auto& ws) {
      ws.async_close(frame, [self = shared_from_this()](error_code) { self->on_closed(); });
    });
  }

  void arm_close_deadline(std::chrono::milliseconds bound) {
    auto at = std::chrono::steady_clock::now() + bound;
    // The deadline only ever moves earlier. A destroy during a 3-second close shortens it to 500
    // ms, while a later call with a longer bound keeps the earlier expiry. expires_at cancels the
    // pending wait, whose handler then sees operation_aborted and returns.
    if (close_deadline_armed_ && close_deadline_.expiry() <= at) return;
    close_deadline_armed_ = true;
    close_deadline_.expires_at(at);
    close_deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      // Closing the socket makes the pending async_close finish with an error, which leads to
      // on_closed.
      self->close_socket();  // the close under way ends with an error
    });
  }

  // Runs whether the close handshake succeeded or failed; either way the socket is closed and the
  // task ends completed.
  void on_closed() {
    open_ = false;
    closing_ = false;
    close_deadline_.cancel();
    close_socket();
    state_.store(WebSocketTaskState::completed);
  }

  // Without an earlier cancel, the destructor cancels with going-away and the short bound. With a
  // close already under way, only its deadline is shortened. Otherwise nothing is left pending.
  void on_shut_down() {
    if (!cancel_handled_) {
      state_.store(WebSocketTaskState::canceling);
      on_cancel(kWebSocketCloseGoingAway, {}, kCloseBoundOnDestroy);
    } else if (closing_) {
      arm_close_deadline(kCloseBoundOnDestroy);
    }
  }

  // Declared first so that it is destroyed last: everything below holds on
  // to it.
  asio::io_context io_;
  const std::string url_text_;
  const Headers headers_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::atomic<WebSocketTaskState> state_{WebSocketTaskState::suspended};

  std::optional<WebSocketUrl> url_;
  std::optional<asio::ssl::context> ssl_context_;
  tcp::resolver resolver_{io_};
  // Holds monostate until connect picks a plain or TLS stream from the URL's scheme.
  std::variant<std::monostate, PlainStream, TlsStream> ws_;
  websocket::response_type handshake_response_;
  beast::flat_buffer read_buffer_;
  asio::steady_timer close_deadline_{io_};

  // These flags live only on the I/O thread. connect_in_progress_ covers the span from connect to
  // the upgrade's result, and open_ the span from the upgrade to the end. closing_ marks a close
  // frame under way, and cancel_handled_ makes on_cancel run once.
  bool connect_in_progress_ = false;
  bool open_ = false;
  bool closing_ = false;
  bool close_deadline_armed_ = false;
  bool cancel_handled_ = false;
  // An empty string means the connection is not over, so an error text must never be empty.
  std::string final_error_;  // set once the connection is over

  std::deque<WebSocketMessage> inbox_;
  // Waiting receives, answered strictly in the order they were asked.
  std::deque<WebSocketTask::ReceiveCompletion> receives_;
  std::deque<Outgoing> outbox_;
  std::optional<Outgoing> in_flight_;
  std::deque<WebSocketTask::PongHandler> pongs_;
};

}  // namespace detail

// --- WebSocketReceive --------------------------------------------------------

bool WebSocketReceive::wait_for(std::chrono::milliseconds timeout) const {
  // True once a result is there, false on time-out.
  std::unique_lock<std::mutex> lock(slot_->mutex);
  return slot_->done.wait_for(lock, timeout, [&] { return slot_->result.has_value(); });
}

// Also returns early when `stop` is requested, false unless the result has arrived by then; the
// stop_token overload is why the slot uses condition_variable_any.
bool WebSocketReceive::wait_for(std::chrono::milliseconds timeout, const std::stop_token& stop) const {
  std::unique_lock<std::mutex> lock(slot_->mutex);
  return slot_->done.wait_for(lock, stop, timeout, [&] { return slot_->result.has_value(); });
}

bool WebSocketReceive::is_complete() const {
  std::lock_guard<std::mutex> lock(slot_->mutex);
  return slot_->result.has_value();
}

WebSocketReceiveResult WebSocketReceive::result() const {
  std::lock_guard<std::mutex> lock(slot_->mutex);
  // Before completion this is a default WebSocketReceiveResult.
  return slot_->result.value_or(WebSocketReceiveResult{});
}

// --- WebSocketTask -----------------------------------------------------------

WebSocketTask::WebSocketTask(std::string url, std::vector<std::pair<std::string, std::string>> headers)
    : engine_(std::make_shared<detail::WebSocketEngine>(std::move(url), std::move(headers))) {
  // The thread can start only after make_shared, because start_thread relies on shared_from_this.
  engine_->start_thread();
}

// Blocks until the I/O thread has run dry, unless it is called on that thread itself.
WebSocketTask::~WebSocketTask() { engine_->shut_down(); }

void WebSocketTask::resume() { engine_->resume(); }

void WebSocketTask::send_text(std::string text, SendCompletion completion) {
  engine_->send_text(std::move(text), std::move(completion));
}

void WebSocketTask::receive(ReceiveCompletion completion) { engine_->receive(std::move(completion)); }

// The completion stores the result in a shared slot that the returned handle waits on. The slot
// lives as long as either side holds it.
WebSocketReceive WebSocketTask::receive() {
  auto slot = std::make_shared<detail::WebSocketReceiveSlot>();
  engine_->receive([slot](WebSocketReceiveResult result) {
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      slot->result = std::move(result);
    }
    // The waiters are notified after the lock is released, so a woken waiter does not block on the
    // mutex again.
    slot->done.notify_all();
  });
  return WebSocketReceive(slot);
}

void WebSocketTask::send_ping(PongHandler pong_handler) { engine_->send_ping(std::move(pong_handler)); }

void WebSocketTask::cancel(int close_code, std::string reason) { engine_->cancel(close_code, std::move(reason)); }

WebSocketTaskState WebSocketTask::state() const { return engine_->state(); }

}  // namespace os
