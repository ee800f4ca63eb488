#pragma once
// The HTTP interface of the portable code, over a fresh zunt::mac::HttpClient
// for every call; it keeps only its settings, so one object may serve many
// calls on any threads.
//
// Timeouts: blocking calls use `request_timeout_ms` as their request
// timeout; streaming calls use `stream_timeout_ms` as the request timeout
// (no byte for that long) and `request_timeout_ms` as the resource timeout
// (the whole transfer).
//
// Failures: a blocking call's transport failure is status 0 with an empty
// body and no headers. The line-streaming calls end with on_done(false,
// text) for a transport failure and with on_done(false, "HTTP <status>")
// when the response's status is outside 200-299, after its body was
// delivered as lines. The byte-streaming call reports like the platform
// client: an HTTP error status completes with (true, "").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace http {

struct HttpResponse {
  int32_t status_code = 0;  // 0: no HTTP response arrived
  std::string body;
  std::map<std::string, std::string> headers;
};

class HttpClient {
 public:
  using Headers = std::map<std::string, std::string>;
  using LineCallback = std::function<void(const std::string& line)>;
  using ChunkCallback = std::function<void(const char* data, std::size_t size)>;
  using DoneCallback = std::function<void(bool ok, const std::string& error)>;

  static constexpr int32_t kDefaultStreamTimeoutMs = 500;
  static constexpr int32_t kDefaultRequestTimeoutMs = 30000;

  HttpClient() = default;

  // A value of zero or less restores that timeout's default.
  void set_timeout(int stream_ms, int request_ms);
  // Kept for callers that set it; no call reads it.
  void set_keep_alive(bool keep_alive) { keep_alive_ = keep_alive; }
  // Nothing to release: every call has its own client.
  void cleanup_connections() {}

  int32_t stream_timeout_ms() const { return stream_timeout_ms_; }
  int32_t request_timeout_ms() const { return request_timeout_ms_; }
  bool keep_alive() const { return keep_alive_; }

  HttpResponse get(const std::string& url, const Headers& headers) const;
  HttpResponse post(const std::string& url, const std::string& body, const Headers& headers) const;

  // The response body as text lines: carriage returns are dropped, a line
  // feed ends a line, empty lines are skipped, and a last line without a
  // line feed comes at the end. Lines arrive in order, one at a time, on a
  // thread of the transfer; the call returns after on_done has run.
  void post_streaming(const std::string& url, const std::string& body, const Headers& headers, LineCallback on_line,
                      DoneCallback on_done) const;
  void get_streaming(const std::string& url, const Headers& headers, LineCallback on_line, DoneCallback on_done) const;

  // Raw chunks; `cancel_flag` (may be empty) is handed through.
  void post_streaming_bytes(const std::string& url, const std::string& body, const Headers& headers,
                            ChunkCallback on_chunk, DoneCallback on_done,
                            std::shared_ptr<std::atomic<bool>> cancel_flag) const;

 private:
  int32_t stream_timeout_ms_ = kDefaultStreamTimeoutMs;
  int32_t request_timeout_ms_ = kDefaultRequestTimeoutMs;
  bool keep_alive_ = true;
};

}  // namespace http
