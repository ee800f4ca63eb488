/*
 * Adapts the platform client to the http namespace's interface, whose timeouts are integer
 * milliseconds. Each call builds a fresh zunt::mac::HttpClient, so it has its own session token
 * and in-flight list. Blocking results keep status, body and headers and drop the platform's error
 * text. Line streaming wraps the call in a LineStream that lives on the caller's stack for the
 * whole transfer, splits chunks into lines with LineSplitter, and turns a status outside 2xx into
 * a failure.
 */
#include "support/http_facade.h"

#include "support/http_client.h"

namespace http {

namespace {

// 1500 ms becomes 1.5 s; zero or negative values pass through and the platform substitutes its
// defaults.
double to_seconds(int32_t ms) { return static_cast<double>(ms) / 1000.0; }

HttpResponse from_platform(zunt::mac::HttpResponse platform) {
  HttpResponse response;
  response.status_code = platform.status_code;
  response.body = std::move(platform.body);
  response.headers = std::move(platform.headers);
  return response;
}

// Turns the chunks of one transfer into lines; lives for one call.
class LineSplitter {
 public:
  explicit LineSplitter(HttpClient::LineCallback on_line) : on_line_(std::move(on_line)) { buffer_.reserve(512); }

  // Every '\r' is dropped wherever it appears, so "a\r\nb\n" yields "a" and "b"; buffer_ persists,
  // so a line may span chunks.
  void feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\r') continue;
      if (c == '\n') {
        flush();
      } else {
        buffer_.push_back(c);
      }
    }
  }

  // Empty lines are never reported; called at the end as well to deliver a last line without a
  // newline.
  void flush() {
    if (buffer_.empty()) return;
    if (on_line_) on_line_(buffer_);
    buffer_.clear();
  }

 private:
  HttpClient::LineCallback on_line_;
  std::string buffer_;
};

// One line-streaming call: lines to the caller's callable, then the end,
// turned into a failure when the response's status is not a success.
struct LineStream {
  LineStream(HttpClient::LineCallback on_line, HttpClient::DoneCallback on_done)
      : lines(std::move(on_line)), on_done(std::move(on_done)) {}

  zunt::mac::HttpClient::ChunkCallback chunk_callable() {
    // Capturing this relies on the platform call returning only after the completion, while the
    // stream is still in scope.
    return [this](const char* data, std::size_t size) { lines.feed(data, size); };
  }

  zunt::mac::HttpClient::CompletionCallback completion_callable() {
    return [this](bool ok, const std::string& error) {
      lines.flush();
      if (!on_done) return;
      // A completed 404 becomes (false, "HTTP 404"); a status of 0 with ok set becomes "HTTP 0"; a
      // transport failure keeps its own text.
      if (ok && (status < 200 || status > 299)) {
        on_done(false, "HTTP " + std::to_string(status));
      } else {
        on_done(ok, error);
      }
    };
  }

  LineSplitter lines;
  HttpClient::DoneCallback on_done;
  int status = 0;  // written by the transfer before the completion runs
};

}  // namespace

void HttpClient::set_timeout(int stream_ms, int request_ms) {
  // A value of zero or less restores the corresponding default.
  stream_timeout_ms_ = stream_ms > 0 ? stream_ms : kDefaultStreamTimeoutMs;
  request_timeout_ms_ = request_ms > 0 ? request_ms : kDefaultRequestTimeoutMs;
}

HttpResponse HttpClient::get(const std::string& url, const Headers& headers) const {
  zunt::mac::HttpClient client;
  return from_platform(client.get(url, headers, to_seconds(request_timeout_ms_)));
}

HttpResponse HttpClient::post(const std::string& url, const std::string& body, const Headers& headers) const {
  zunt::mac::HttpClient client;
  return from_platform(client.post(url, body, headers, to_seconds(request_timeout_ms_)));
}

void HttpClient::post_streaming(const std::string& url, const std::string& body, const Headers& headers,
                                LineCallback on_line, DoneCallback on_done) const {
  zunt::mac::HttpClient client;
  LineStream stream(std::move(on_line), std::move(on_done));
  // The stream timeout serves as the per-byte timeout and the request timeout as the limit on the
  // whole transfer; no cancel flag is passed.
  client.post_streaming_bytes(url, body, headers, stream.chunk_callable(), stream.completion_callable(), nullptr,
                              to_seconds(stream_timeout_ms_), to_seconds(request_timeout_ms_), &stream.status);
}

void HttpClient::get_streaming(const std::string& url, const Headers& headers, LineCallback on_line,
                               DoneCallback on_done) const {
  zunt::mac::HttpClient client;
  LineStream stream(std::move(on_line), std::move(on_done));
  client.get_streaming_bytes(url, headers, stream.chunk_callable(), stream.completion_callable(), nullptr,
                             to_seconds(stream_timeout_ms_), to_seconds(request_timeout_ms_), &stream.status);
}

// Chunks pass through without line splitting and no status is requested, so an HTTP error status
// reaches on_done as a success.
void HttpClient::post_streaming_bytes(const std::string& url, const std::string& body, const Headers& headers,
                                      ChunkCallback on_chunk, DoneCallback on_done,
                                      std::shared_ptr<std::atomic<bool>> cancel_flag) const {
  zunt::mac::HttpClient client;
  client.post_streaming_bytes(url, body, headers, std::move(on_chunk), std::move(on_done), std::move(cancel_flag),
                              to_seconds(stream_timeout_ms_), to_seconds(request_timeout_ms_));
}

}  // namespace http
