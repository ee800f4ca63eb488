#pragma once
// The language-model formatter: one dictated transcript in, the formatted
// text out, by one streamed chat-completions request, either straight to
// the vendor (with an API key) or through the backend's proxy (with the
// account session token and the proxy's URL).
//
// `process` picks the prompt section for the application in front
// (prompt_section.h) and the style override (formatter_prompts.h), sends
// the transcript with a fresh request id (support/request_id.h) in a body of
// formatter_request.h, collects the streamed deltas (chat_stream_line.h),
// reads the answer (formatter_answer.h) and corrects the user's own name
// and address in the result (identity_corrections.h).
//
// Failures are values: once constructed, the client never throws. Every
// failure (time limit, transport error, HTTP error, empty stream, unusable
// answer, an answer far longer than the text (longest_formatted_text() of
// formatter_answer.h; past that bound the stream's rest is not kept),
// request-id mismatch, serializer error) gives the text it was given
// back with `success` false; the caller chooses the fallback and may read
// `last_http_status` and `timed_out` afterwards. Each failure is logged once
// under "[CerebrasPostProcessor]" on standard error; no log line carries the
// transcript or the answer.
//
// Time. The whole request, connection included, is bounded by the timeout
// (set_timeout; 10 s when zero or less), with 5 s (or the timeout, when
// shorter) as the longest silence allowed; `process` returns within it.
//
// The schema. When the service refuses a request that carried the JSON
// schema with 400 or 422, every later request of the process is sent
// without it (one process-wide flag; two racing calls may each send it once
// more, which is harmless).
//
// Threads. One object serves one cleanup on one thread; objects are
// independent of each other and may be used on different threads at once.
// The call blocks its thread; the streamed lines arrive on the HTTP layer's
// delivery thread.

#include <cstdint>
#include <string>

#include "postprocess/user_identity.h"

namespace zunt {

struct CleanupResult {
  std::string text;
  bool success = false;
};

class CerebrasPostProcessor {
 public:
  // Straight to the vendor's chat-completions endpoint
  // (support::chat_completions_base_url() + "/v1/chat/completions").
  // Throws std::invalid_argument for an empty key.
  explicit CerebrasPostProcessor(std::string api_key);
  // Through `endpoint_url` (the vendor's endpoint when empty) with the
  // account session token. Throws std::invalid_argument for an empty token.
  CerebrasPostProcessor(std::string auth_token, std::string endpoint_url);

  // The time limit of each request, in milliseconds, stored as given.
  void set_timeout(int ms) { timeout_ms_ = ms; }

  // Blank text (only space, tab, line feed, vertical tab, form feed,
  // carriage return) comes back at once as a success, untouched. `identity`
  // may be null. `style` is the user's style setting, free text.
  CleanupResult process(const std::string& text, const std::string& exe_name, const std::string& window_title,
                        const UserIdentity* identity, const std::string& style, const std::string& url_host);

  // One request with this system prompt; what `process` sends.
  CleanupResult call_cerebras_api_streaming(const std::string& system_prompt, const std::string& user_text);

  // Of the last call: 0 at its start, after a time-out or a transport
  // failure; 200 when the stream completed; the HTTP status of an error
  // response.
  std::int32_t last_http_status() const { return last_http_status_; }
  // The last call gave up because its time limit ran out.
  bool timed_out() const { return timed_out_; }

  // The URL requests go to.
  std::string endpoint() const;

 private:
  CleanupResult streamed_attempt(const std::string& system_prompt, const std::string& user_text,
                                 const std::string& request_id, bool with_schema);

  std::string auth_token_;
  std::string endpoint_url_;
  std::int32_t timeout_ms_ = 60000;
  std::int32_t last_http_status_ = 0;
  bool timed_out_ = false;
};

// Whether requests of this process leave out the JSON schema.
bool formatter_response_format_disabled();
// Back to sending the schema, for tests that need a fresh process's state.
void reset_formatter_response_format_for_testing();

}  // namespace zunt
