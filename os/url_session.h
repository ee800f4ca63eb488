#pragma once
// HTTP transfers in the shape of the platform's URL-session service.
//
// A session owns one connection pool and one thread that drives every
// transfer of the session; connections to a host are reused between tasks
// and capped per host (further tasks to that host wait for a free
// connection). A task is created suspended, starts on `resume()` and ends
// exactly once: completed, failed (the transport's own description of the
// failure), timed out or cancelled ("cancelled").
//
// Two ways to learn how a task went:
//  - a data task with a completion handler: the whole body is collected and
//    handed over at the end, on the session's thread (keep the handler short);
//  - a session with a delegate: body bytes as they arrive, then the
//    completion, each on the session's serial delegate queue, one at a time,
//    never on the thread that started the task. Nothing is delivered for a
//    task after it was cancelled, except its completion.
// In both cases the task records the response's status and header fields,
// readable through `UrlSessionTask::response()` from the moment they arrived.
//
// Timeouts: the request timeout ends a task that has seen no byte in either
// direction for that long; the resource timeout ends a task that has not
// finished that long after it started. Both surface as transport errors.
//
// Destroying or invalidating a session cancels what is outstanding, closes
// its connections and joins its thread (and, with a delegate, its queue,
// after the callbacks already queued have run). Do not destroy a session
// from one of its own callbacks.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace os {

class SerialQueue;

struct UrlRequest {
  std::string url;
  std::string method = "GET";
  // Sent as the body of a POST (possibly empty), and of any other method
  // except GET when not empty.
  std::string body;
  // The request timeout for this task, in seconds; zero or less takes the
  // session's.
  double timeout_seconds = 0;
  // Header fields, sent in this order.
  std::vector<std::pair<std::string, std::string>> headers;

  // Sets a header field, replacing an earlier one of the same name in any
  // letter case.
  void set_header(const std::string& name, const std::string& value);
};

struct UrlResponse {
  // The HTTP status; 0 while (or when) no HTTP response has arrived.
  int status_code = 0;
  // Header fields of the final response as received; a repeated field has
  // its values joined with ", ".
  std::map<std::string, std::string> headers;
};

struct UrlTaskResult {
  UrlResponse response;
  std::string data;   // the whole body received
  std::string error;  // empty on success; "cancelled" after cancel()
};

struct UrlSessionConfiguration {
  double request_timeout_seconds = 60;
  double resource_timeout_seconds = 7 * 24 * 3600;
  int max_connections_per_host = 6;
};

namespace detail {
struct UrlTaskState;
class UrlSessionEngine;
}  // namespace detail

// A handle on one task; copies refer to the same task. A default-made
// handle refers to none and ignores every call.
class UrlSessionTask {
 public:
  UrlSessionTask() = default;

  // Starts the task; later calls do nothing.
  void resume();
  // Ends the task promptly with the error "cancelled", unless it has ended
  // already. Any thread, any number of times.
  void cancel();
  // Status and header fields as received so far.
  UrlResponse response() const;

 private:
  friend class UrlSession;
  friend class detail::UrlSessionEngine;
  explicit UrlSessionTask(std::shared_ptr<detail::UrlTaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::UrlTaskState> state_;
};

// Callables called on the session's delegate queue; either may be empty.
struct UrlSessionDelegate {
  std::function<void(UrlSessionTask& task, const char* data, std::size_t size)> did_receive_data;
  // `error` is empty when the transfer completed.
  std::function<void(UrlSessionTask& task, const std::string& error)> did_complete;
};

class UrlSession {
 public:
  explicit UrlSession(UrlSessionConfiguration configuration);
  UrlSession(UrlSessionConfiguration configuration, UrlSessionDelegate delegate);
  ~UrlSession();
  UrlSession(const UrlSession&) = delete;
  UrlSession& operator=(const UrlSession&) = delete;

  // A suspended task whose outcome goes to `completion` on the session's
  // thread. On an invalidated session the task ends at once, "cancelled".
  UrlSessionTask data_task(UrlRequest request, std::function<void(UrlTaskResult)> completion);
  // A suspended task reported through the session's delegate.
  UrlSessionTask data_task(UrlRequest request);

  // Cancels every outstanding task, forgets the connections and joins the
  // session's thread. The session takes no further work. Any thread but the
  // session's own; later calls do nothing.
  void invalidate_and_cancel();

 private:
  std::mutex invalidate_mutex_;
  std::unique_ptr<SerialQueue> delegate_queue_;
  std::shared_ptr<detail::UrlSessionEngine> engine_;
};

}  // namespace os
