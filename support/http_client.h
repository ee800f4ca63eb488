#pragma once
// Every HTTP request of the application.
//
// Blocking calls share one process-wide URL session (connections reused, at
// most 4 per host, request timeout 60 s unless given, resource timeout
// 120 s). Streaming calls build a session of their own, hand the body to
// `on_chunk` piece by piece on that session's delegate thread, never the
// caller's, then run `on_complete`; they return once it has run.
//
// The client never throws and never interprets a response: status handling,
// retries, JSON and authentication belong to the callers, who also pass every
// header (among them "X-ZUNT-TOKEN" with this client's session token).
//
// A blocking call's transport failure is status 0 with the transport's text
// in `error`; an HTTP error status is a successful transport (empty `error`).
// A streaming call reports (false, text) for a transport failure and
// (false, "cancelled") whenever the cancel flag was set; an HTTP error
// status completes with (true, "") after its body was delivered as chunks.
// Callers that need the status pass `http_status`, which receives it (0 when
// no HTTP response arrived) before `on_complete` runs.
//
// A client can be told to cancel everything it has in flight and to refuse
// what comes after (`cancel_all_requests`): the program does so when it
// stops, so that no service, however slow, holds up quitting. Cancelled and
// refused calls end like a transport failure, with the error "cancelled".
//
// Any thread may call anything, concurrently.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zunt::mac {

struct HttpResponse {
  int32_t status_code = 0;  // 0: no HTTP response arrived
  std::string body;
  std::map<std::string, std::string> headers;
  std::string error;  // the transport's description of a failure; empty on success
};

struct HttpRequestsInFlight;

class HttpClient {
 public:
  using Headers = std::map<std::string, std::string>;
  using ChunkCallback = std::function<void(const char* data, std::size_t size)>;
  using CompletionCallback = std::function<void(bool ok, const std::string& error)>;
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  // Makes the session token; opens nothing.
  HttpClient();

  // 64 lowercase hexadecimal digits, fixed for the client's lifetime.
  const std::string& session_token() const { return session_token_; }

  // Cancels every outstanding blocking request and drops the shared
  // session with its connections; the next blocking request starts afresh.
  static void cleanup();

  // Ends every request of this client (and of its copies) that is in flight,
  // blocking and streaming alike, and every later one before it is sent,
  // until `accept_requests`.
  void cancel_all_requests() const;
  void accept_requests() const;

  // A timeout of zero or less means 60 s.
  HttpResponse get(const std::string& url, const Headers& headers) const;
  HttpResponse get(const std::string& url, const Headers& headers, double timeout_seconds) const;
  HttpResponse post(const std::string& url, const std::string& body, const Headers& headers) const;
  HttpResponse post(const std::string& url, const std::string& body, const Headers& headers,
                    double timeout_seconds) const;
  HttpResponse post_bytes(const std::string& url, const std::vector<uint8_t>& bytes, const Headers& headers) const;

  // `timeout_seconds` (no byte for that long) of zero or less means 60 s,
  // `resource_timeout_seconds` (the whole transfer) of zero or less 120 s.
  // `cancel_flag` may be empty; setting it (any thread) ends the transfer
  // within 100 ms, and no chunk is delivered after it was seen set.
  void get_streaming_bytes(const std::string& url, const Headers& headers, ChunkCallback on_chunk,
                           CompletionCallback on_complete, CancelFlag cancel_flag, double timeout_seconds,
                           double resource_timeout_seconds, int* http_status = nullptr) const;
  void post_streaming_bytes(const std::string& url, const std::string& body, const Headers& headers,
                            ChunkCallback on_chunk, CompletionCallback on_complete, CancelFlag cancel_flag,
                            double timeout_seconds, double resource_timeout_seconds,
                            int* http_status = nullptr) const;

 private:
  std::string session_token_;
  std::shared_ptr<HttpRequestsInFlight> in_flight_;
};

}  // namespace zunt::mac
