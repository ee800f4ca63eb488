/*
 * Implements the platform HTTP client on top of an OS URL session layer. Blocking calls go through
 * perform_blocking, which uses one lazily created shared session, parks the caller on a semaphore
 * until the task's completion handler fills a shared Outcome, then copies status, headers and body
 * into an HttpResponse. Streaming calls go through perform_streaming, which builds a session per
 * call; its delegate forwards chunks and the completion while the calling thread polls a cancel
 * flag and a deadline. Both paths keep their task in the client's HttpRequestsInFlight while it
 * runs, so cancel_all_requests can cancel it, and later tasks are refused until accept_requests.
 */
#include "support/http_client.h"

#include <chrono>
#include <map>
#include <mutex>
#include <random>

#include "os/secure_random.h"
#include "os/semaphore.h"
#include "os/system_log.h"
#include "os/url_session.h"

namespace zunt::mac {

namespace {

using namespace std::chrono_literals;

// These are the fallbacks for a timeout of zero or less and the shared session's configuration;
// the 120 s resource timeout also sets how long a blocking caller waits.
constexpr double kDefaultRequestTimeout = 60;
constexpr double kDefaultResourceTimeout = 120;
constexpr int kMaxConnectionsPerHost = 4;
// How often a streaming call looks at its cancel flag while it waits.
constexpr auto kCancelPoll = 100ms;
// Beyond the resource timeout, how long a caller waits for a session that
// should already have ended its task before giving up on it.
constexpr auto kGrace = 10s;

}  // namespace

// The tasks a client has in flight, so that they can be cancelled together.
struct HttpRequestsInFlight {
  // Guards refusing, next_id and tasks; cancel_all_requests and accept_requests lock it directly
  // as well.
  std::mutex mutex;
  bool refusing = false;
  // Starts at 1 because add returns 0 to mean refused; ids only grow, so a late remove never
  // erases another task's entry.
  uint64_t next_id = 1;
  std::map<uint64_t, os::UrlSessionTask> tasks;

  // 0 when the client refuses requests: the task must then not be resumed.
  uint64_t add(const os::UrlSessionTask& task) {
    std::lock_guard<std::mutex> guard(mutex);
    // The flag is read under the same lock that cancel_all_requests takes to set it and copy the
    // map, so a task either appears in that copy or is refused, never missed in between.
    if (refusing) return 0;
    const uint64_t id = next_id++;
    tasks.emplace(id, task);
    return id;
  }
  void remove(uint64_t id) {
    std::lock_guard<std::mutex> guard(mutex);
    tasks.erase(id);
  }
};

namespace {

// Keeps a task in its client's list while it runs.
class InFlightEntry {
 public:
  // Registers on construction; an id of 0 means refused, and the destructor then has nothing to
  // remove.
  InFlightEntry(HttpRequestsInFlight& in_flight, const os::UrlSessionTask& task)
      : in_flight_(in_flight), id_(in_flight.add(task)) {}
  // Runs on every exit of the caller's scope, early returns included, so the map holds only tasks
  // whose caller is still waiting.
  ~InFlightEntry() {
    if (id_ != 0) in_flight_.remove(id_);
  }
  // Copying is deleted so that each registration is removed exactly once.
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;
  bool refused() const { return id_ == 0; }

 private:
  HttpRequestsInFlight& in_flight_;
  const uint64_t id_;
};

// The session is created by shared_session and dropped by HttpClient::cleanup, both under this
// mutex.
std::mutex shared_session_mutex;
std::shared_ptr<os::UrlSession> shared_url_session;

// Draws 32 bytes and writes each as two lowercase hex digits, high nibble first: byte 0xA7 becomes
// "a7", giving 64 characters in all.
std::string make_session_token() {
  unsigned char bytes[32];
  if (!os::secure_random_bytes(bytes, sizeof bytes)) {
    os::system_log("[HttpClient] secure random source unavailable; token drawn from std::random_device");
    std::random_device device;
    // The cast keeps the low 8 bits of each draw.
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

os::UrlRequest make_request(const std::string& url, const char* method, const HttpClient::Headers& headers,
                            double timeout_seconds) {
  os::UrlRequest request;
  request.url = url;
  request.method = method;
  // A timeout of 0 or less becomes 60 s; 15 stays 15.
  request.timeout_seconds = timeout_seconds > 0 ? timeout_seconds : kDefaultRequestTimeout;
  for (const auto& [name, value] : headers) request.set_header(name, value);
  return request;
}

std::shared_ptr<os::UrlSession> shared_session() {
  std::lock_guard<std::mutex> guard(shared_session_mutex);
  if (!shared_url_session) {
    shared_url_session = std::make_shared<os::UrlSession>(os::UrlSessionConfiguration{
        .request_timeout_seconds = kDefaultRequestTimeout,
        .resource_timeout_seconds = kDefaultResourceTimeout,
        .max_connections_per_host = kMaxConnectionsPerHost,
    });
  }
  // Callers get their own reference, so a request started before cleanup keeps its session alive
  // after the global is reset.
  return shared_url_session;
}

HttpResponse perform_blocking(HttpRequestsInFlight& in_flight, os::UrlRequest request) {
  HttpResponse response;
  auto session = shared_session();

  struct Outcome {
    os::Semaphore done;
    os::UrlTaskResult result;
  };
  // Shared with the handler so that a completion arriving after the caller gave up still writes to
  // live memory.
  auto outcome = std::make_shared<Outcome>();
  auto task = session->data_task(std::move(request), [outcome](os::UrlTaskResult result) {
    outcome->result = std::move(result);
    outcome->done.signal();
  });
  // Registered before resume, so a task of a refusing client is cancelled without ever being sent.
  const InFlightEntry entry(in_flight, task);
  if (entry.refused()) {
    task.cancel();
    response.error = "cancelled";
    return response;
  }
  task.resume();
  // The session's timeouts end every task; the bound only guards against a
  // session that failed to.
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::duration<double>(kDefaultResourceTimeout)) + kGrace;
  // The bound is 120 s plus 10 s, 130000 ms; with the second wait a caller blocks at most about
  // 140 s.
  if (!outcome->done.wait_for(bound)) {
    task.cancel();
    // If even cancelling does not end the task, the caller returns without a result and the
    // Outcome stays alive for the handler.
    if (!outcome->done.wait_for(kGrace)) {
      response.error = "the request did not end";
      return response;
    }
  }

  os::UrlTaskResult& result = outcome->result;
  if (!result.error.empty()) {
    response.error = std::move(result.error);
    return response;
  }
  // A status of 0 with no error leaves the response empty, with status 0 and no headers or body.
  if (result.response.status_code != 0) {
    response.status_code = result.response.status_code;
    response.headers = std::move(result.response.headers);
    response.body = std::move(result.data);
  }
  return response;
}

// Blocks the caller until did_complete has run and signalled, and leaves the session to its own
// timeouts plus a local deadline.
void perform_streaming(HttpRequestsInFlight& in_flight, os::UrlRequest request, HttpClient::ChunkCallback on_chunk,
                       HttpClient::CompletionCallback on_complete, const HttpClient::CancelFlag& cancel_flag,
                       double timeout_seconds, double resource_timeout_seconds, int* http_status) {
  const double request_timeout = timeout_seconds > 0 ? timeout_seconds : kDefaultRequestTimeout;
  const double resource_timeout = resource_timeout_seconds > 0 ? resource_timeout_seconds : kDefaultResourceTimeout;
  request.timeout_seconds = request_timeout;

  // An empty flag means the transfer is never cancelled from outside.
  auto cancelled = [&cancel_flag] { return cancel_flag && cancel_flag->load(); };
  const HttpClient::ChunkCallback chunk_callable = std::move(on_chunk);
  const HttpClient::CompletionCallback completion_callable = std::move(on_complete);
  os::Semaphore done;
  std::atomic<bool> finished{false};

  // The delegate refers to the locals above, which outlive the session
  // declared below it: the session's queue is drained and joined before
  // this function returns.
  os::UrlSessionDelegate delegate;
  // Checking before and after delivery means no chunk is passed on once the flag is seen set, and
  // a flag set during a chunk cancels at once.
  delegate.did_receive_data = [&](os::UrlSessionTask& task, const char* data, std::size_t size) {
    if (cancelled()) {
      task.cancel();
      return;
    }
    if (chunk_callable && size > 0) chunk_callable(data, size);
    if (cancelled()) task.cancel();
  };
  delegate.did_complete = [&](os::UrlSessionTask& task, const std::string& error) {
    bool ok = true;
    std::string text;
    // Cancellation takes precedence: a cancelled transfer reports "cancelled" whatever error text
    // the transport gave.
    if (cancelled()) {
      ok = false;
      text = "cancelled";
    } else if (!error.empty()) {
      ok = false;
      text = error;
    }
    // Written before the completion callable so that it can read the status.
    if (http_status != nullptr) *http_status = task.response().status_code;
    if (completion_callable) completion_callable(ok, text);
    finished = true;
    done.signal();
  };

  os::UrlSession session(
      os::UrlSessionConfiguration{
          .request_timeout_seconds = request_timeout,
          .resource_timeout_seconds = resource_timeout,
      },
      std::move(delegate));
  os::UrlSessionTask task = session.data_task(std::move(request));
  const InFlightEntry entry(in_flight, task);
  if (entry.refused()) {
    // Cancelling a task that never started completes it as "cancelled".
    task.cancel();
  } else {
    task.resume();
  }

  // With the default 120 s resource timeout the deadline is 130 s from now.
  const auto give_up_at = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(resource_timeout)) +
                          kGrace;
  for (;;) {
    if (finished) break;
    if (done.wait_for(kCancelPoll)) break;
    // The task is cancelled again every 100 ms until its completion arrives and signals.
    if (cancelled() || std::chrono::steady_clock::now() > give_up_at) task.cancel();
  }
  // Leaving the scope invalidates the session and joins its threads.
}

}  // namespace

HttpClient::HttpClient()
    : session_token_(make_session_token()), in_flight_(std::make_shared<HttpRequestsInFlight>()) {}

// Copies of a client share in_flight_, so this reaches their requests too; refusing stays set
// until accept_requests.
void HttpClient::cancel_all_requests() const {
  std::map<uint64_t, os::UrlSessionTask> tasks;
  {
    std::lock_guard<std::mutex> guard(in_flight_->mutex);
    in_flight_->refusing = true;
    tasks = in_flight_->tasks;
  }
  // Cancelling happens on a copy outside the lock, which leaves the mutex free for remove as
  // waiting callers finish.
  for (auto& [id, task] : tasks) task.cancel();
}

void HttpClient::accept_requests() const {
  std::lock_guard<std::mutex> guard(in_flight_->mutex);
  in_flight_->refusing = false;
}

// Static, so it affects every client's blocking requests; streaming sessions are per call and are
// not touched here.
void HttpClient::cleanup() {
  std::lock_guard<std::mutex> guard(shared_session_mutex);
  if (shared_url_session) {
    shared_url_session->invalidate_and_cancel();
    shared_url_session.reset();
  }
}

HttpResponse HttpClient::get(const std::string& url, const Headers& headers) const {
  // The overloads without a timeout use 60 s.
  return get(url, headers, kDefaultRequestTimeout);
}

HttpResponse HttpClient::get(const std::string& url, const Headers& headers, double timeout_seconds) const {
  return perform_blocking(*in_flight_, make_request(url, "GET", headers, timeout_seconds));
}

HttpResponse HttpClient::post(const std::string& url, const std::string& body, const Headers& headers) const {
  return post(url, body, headers, kDefaultRequestTimeout);
}

HttpResponse HttpClient::post(const std::string& url, const std::string& body, const Headers& headers,
                              double timeout_seconds) const {
  auto request = make_request(url, "POST", headers, timeout_seconds);
  request.body = body;
  return perform_blocking(*in_flight_, std::move(request));
}

HttpResponse HttpClient::post_bytes(const std::string& url, const std::vector<uint8_t>& bytes,
                                    const Headers& headers) const {
  // Always uses the 60 s default; there is no overload taking a timeout.
  auto request = make_request(url, "POST", headers, kDefaultRequestTimeout);
  request.body.assign(bytes.begin(), bytes.end());
  return perform_blocking(*in_flight_, std::move(request));
}

void HttpClient::get_streaming_bytes(const std::string& url, const Headers& headers, ChunkCallback on_chunk,
                                     CompletionCallback on_complete, CancelFlag cancel_flag, double timeout_seconds,
                                     double resource_timeout_seconds, int* http_status) const {
  // The timeout reaches both make_request and perform_streaming, which applies it again with the
  // same fallback.
  perform_streaming(*in_flight_, make_request(url, "GET", headers, timeout_seconds), std::move(on_chunk),
                    std::move(on_complete), cancel_flag, timeout_seconds, resource_timeout_seconds, http_status);
}

void HttpClient::post_streaming_bytes(const std::string& url, const std::string& body, const Headers& headers,
                                      ChunkCallback on_chunk, CompletionCallback on_complete, CancelFlag cancel_flag,
                                      double timeout_seconds, double resource_timeout_seconds,
                                      int* http_status) const {
  auto request = make_request(url, "POST", headers, timeout_seconds);
  request.body = body;
  perform_streaming(*in_flight_, std::move(request), std::move(on_chunk), std::move(on_complete), cancel_flag,
                    timeout_seconds, resource_timeout_seconds, http_status);
}

}  // namespace zunt::mac
