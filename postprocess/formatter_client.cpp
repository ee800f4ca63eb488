/*
 * Formats one dictated transcript with a single streamed chat-completions POST, and returns either
 * the model's text or the untouched input with success false. process works out the app category,
 * the prompt section and the system prompt, logs the choice, runs the public streaming call, then
 * applies identity corrections. That call resets the status fields, reads the process-wide schema
 * flag and runs one attempt; it sets the flag when a request carrying the schema is refused with
 * 400 or 422. The attempt shares a StreamState among the HTTP layer's line callback, its
 * completion callback and the caller, which blocks on the condition variable until completion or
 * the deadline.
 */
#include "postprocess/formatter_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "os/system_log.h"
#include "postprocess/app_category.h"
#include "postprocess/chat_stream_line.h"
#include "postprocess/formatter_answer.h"
#include "postprocess/formatter_prompts.h"
#include "postprocess/formatter_request.h"
#include "postprocess/identity_corrections.h"
#include "postprocess/prompt_section.h"
#include "support/http_facade.h"
#include "support/request_id.h"
#include "support/service_url.h"

namespace zunt {
namespace {

using Clock = std::chrono::steady_clock;

// Cap on the silence limit given to the HTTP client. The smaller of this and the request limit is
// used, so a 3000 ms limit gives 3000 for both.
constexpr std::int32_t kLongestSilenceMs = 5000;
// Request limit used when timeout_ms_ is zero or negative.
constexpr std::int32_t kUnsetTimeoutMs = 10000;
// Above this word count process only logs warnings; the text is still sent whole.
constexpr std::size_t kLongTranscriptWords = 5000;

// Process-wide. It is set after a 400 or 422 refusal of a request that carried the schema, and
// only the testing reset clears it. The release stores pair with the acquire loads across threads.
std::atomic<bool> g_streaming_disable_response_format{false};

// Matches the six ASCII whitespace characters by hand, so no locale applies and no negative char
// value ever reaches a ctype function.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// True for the empty string as well, since all_of over an empty range is true.
bool all_blank(const std::string& text) { return std::all_of(text.begin(), text.end(), is_blank); }

// Counts runs of non-blank characters: " hi  there " gives 2, and an empty or all-blank text gives
// 0.
std::size_t count_words(const std::string& text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    if (is_blank(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

// The status of a failure text "HTTP <status>", else 0.
std::int32_t status_of_failure(const std::string& error) {
  // A text shorter than five characters compares unequal here and yields 0.
  if (error.compare(0, 5, "HTTP ") != 0) return 0;
  std::int32_t status = 0;
  // Reads the digits right after the prefix and stops at the first non-digit: "HTTP 422
  // Unprocessable" gives 422 and "HTTP x" gives 0. The loop stops once status reaches 100000, so
  // the value stays at most 999999 and cannot overflow.
  for (std::size_t i = 5; i < error.size() && error[i] >= '0' && error[i] <= '9' && status < 100000; ++i) {
    status = status * 10 + (error[i] - '0');
  }
  return status;
}

// What the callbacks of one transfer share with the waiting caller. Shared
// ownership, so that a callback the HTTP layer runs late finds it alive.
struct StreamState {
  // Guards every field below; both callbacks and the waiting caller take it.
  std::mutex mutex;
  // Signalled by the completion callback after done is set.
  std::condition_variable ended;
  // Delta texts joined in arrival order; emptied and freed once overlong is set.
  std::string content;
  // The answer grew past what a formatting of the dictation can take; the
  // rest of it is not kept.
  bool overlong = false;
  // False only when the completion callback reported a failure, whose text is then in error.
  bool ok = true;
  std::string error;
  // Set by the completion callback on success and on failure alike; the wait predicate reads it.
  bool done = false;
};

}  // namespace

// An empty key throws before any request can be made. endpoint_url_ stays empty, so endpoint()
// returns the built vendor URL.
CerebrasPostProcessor::CerebrasPostProcessor(std::string api_key) : auth_token_(std::move(api_key)) {
  if (auth_token_.empty()) {
    throw std::invalid_argument(
        "Cerebras API key is required but not provided.\n"
        "Please set the CEREBRAS_API_KEY environment variable.\n"
        "Keys are issued in the vendor's developer console.");
  }
}

// Unlike the single-argument form, this one accepts an empty endpoint_url; endpoint() then falls
// back to the vendor URL.
CerebrasPostProcessor::CerebrasPostProcessor(std::string auth_token, std::string endpoint_url)
    : auth_token_(std::move(auth_token)), endpoint_url_(std::move(endpoint_url)) {
  if (auth_token_.empty()) throw std::invalid_argument("auth_token must not be empty");
}

std::string CerebrasPostProcessor::endpoint() const {
  return endpoint_url_.empty() ? support::chat_completions_base_url() + "/v1/chat/completions" : endpoint_url_;
}

CleanupResult CerebrasPostProcessor::process(const std::string& text, const std::string& exe_name,
                                             const std::string& window_title, const UserIdentity* identity,
                                             const std::string& style, const std::string& url_host) {
  // Empty text counts as blank too. It skips category detection, the request and identity
  // corrections.
  if (all_blank(text)) return {text, true};
  const std::size_t words = count_words(text);
  if (words > kLongTranscriptWords) {
    os::system_log("[CerebrasPostProcessor] Warning: Text is very long (", words,
                   " words). Cerebras processing may take several minutes or timeout.");
    os::system_log("[CerebrasPostProcessor] Consider disabling Cerebras post-processing for very long transcriptions.");
  }
  std::string reason;
  // The detector fills reason, which is used only in the log line below, as path=.
  const std::string category = detect_app_category(exe_name, window_title, url_host, &text, &reason);
  const std::string section = resolve_prompt_section(category, exe_name, window_title, url_host);
  const std::string system_prompt = build_system_prompt(section, style);
  // Logs a hash of the system prompt instead of the prompt itself. The executable name and host
  // pass through escape_for_log.
  os::system_log_to_stdout("[CerebrasPostProcessor] Processing ", words, " words (category=", category,
                           ", style=", normalize_style(style), ", prompt_section=", section,
                           ", prompt_contract=section_style_v1, prompt_hash=", std::hash<std::string>{}(system_prompt),
                           ", path=", reason, ", exe=", os::escape_for_log(exe_name),
                           ", host=", url_host.empty() ? std::string("<none>") : os::escape_for_log(url_host),
                           ", schema_enforced=true)");
  CleanupResult result = call_cerebras_api_streaming(system_prompt, text);
  // Also runs on failure, when the text is the unformatted input, so a failed call still returns
  // corrected names.
  if (identity != nullptr) result.text = apply_identity_corrections(result.text, *identity);
  return result;
}

CleanupResult CerebrasPostProcessor::call_cerebras_api_streaming(const std::string& system_prompt,
                                                                 const std::string& user_text) {
  // Cleared first, so that an exception or an early return leaves no value from an earlier call.
  last_http_status_ = 0;
  timed_out_ = false;
  try {
    const std::string request_id = support::generate_request_id();
    // Read once, so the body that is sent and the refusal check below agree even if another thread
    // flips the flag meanwhile.
    const bool with_schema = !g_streaming_disable_response_format.load(std::memory_order_acquire);
    CleanupResult result = streamed_attempt(system_prompt, user_text, request_id, with_schema);
    // Only a refusal of a request that carried the schema flips the flag. This call still fails
    // and is not retried; the next call goes without the schema.
    if (!result.success && with_schema && (last_http_status_ == 400 || last_http_status_ == 422)) {
      g_streaming_disable_response_format.store(true, std::memory_order_release);
      os::system_log_to_stdout("[CerebrasPostProcessor] Streaming response_format rejected (HTTP ", last_http_status_,
                               "); disabling response_format for streaming calls");
    }
    return result;
  } catch (const std::exception& e) {
    os::system_log("[CerebrasPostProcessor] Streaming exception: ", os::escape_for_log(e.what()));
    return {user_text, false};
  }
}

CleanupResult CerebrasPostProcessor::streamed_attempt(const std::string& system_prompt, const std::string& user_text,
                                                      const std::string& request_id, bool with_schema) {
  const std::string body = build_formatter_request_body(system_prompt, user_text, request_id, with_schema);
  const http::HttpClient::Headers headers = {{"Content-Type", "application/json"},
                                             {"Authorization", "Bearer " + auth_token_}};
  // Example: a timeout_ms_ of 0 gives 10000, and 60000 stays 60000.
  const std::int32_t limit_ms = timeout_ms_ > 0 ? timeout_ms_ : kUnsetTimeoutMs;
  // Taken before the request starts, so the connection counts against the limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);

  // Both callbacks hold a copy, so the state outlives this frame if the HTTP layer calls them
  // after a time-out return.
  auto state = std::make_shared<StreamState>();
  http::HttpClient client;
  client.set_timeout(std::min(kLongestSilenceMs, limit_ms), limit_ms);
  // Computed from the input's byte size; it bounds how much the line callback keeps.
  const std::size_t longest_answer = longest_formatter_answer(user_text.size());
  client.post_streaming(
      endpoint(), body, headers,
      [state, longest_answer](const std::string& line) {
        {
          // The rest of a runaway answer costs no more than reading it.
          std::lock_guard<std::mutex> guard(state->mutex);
          if (state->overlong) return;
        }
        // Parsing runs outside the lock. Lines that carry no content delta give no value and are
        // skipped.
        std::optional<std::string> delta = chat_delta_content(line);
        if (!delta) return;
        std::lock_guard<std::mutex> guard(state->mutex);
        // Checked again because the state may have changed while the lock was released for
        // parsing.
        if (!state->ok || state->overlong) return;
        // Example: with a bound of 1000 and 990 bytes kept, a 20-byte delta sets overlong, frees
        // the buffer and turns every later delta into a no-op.
        if (state->content.size() + delta->size() > longest_answer) {
          state->overlong = true;
          state->content.clear();
          state->content.shrink_to_fit();
          return;
        }
        state->content += *delta;
      },
      [state](bool ok, const std::string& error) {
        {
          std::lock_guard<std::mutex> guard(state->mutex);
          // done is set on success and on failure alike, so the waiter wakes in both cases.
          if (!ok) {
            state->ok = false;
            state->error = error;
          }
          state->done = true;
        }
        // Notified after the lock is released, so the woken waiter does not block on the mutex.
        state->ended.notify_all();
      });

  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers a completion that came before the wait, and spurious wake-ups. The lock
  // is held again on return.
  state->ended.wait_until(lock, deadline, [&] { return state->done; });
  // A transfer the HTTP layer ended at our limit is a time-out too.
  if (!state->done || (!state->ok && Clock::now() >= deadline && status_of_failure(state->error) == 0)) {
    // Example: a failure text without an HTTP status that arrives after the deadline is logged as
    // a time-out, while "HTTP 503" after the deadline is not.
    os::system_log("[CerebrasPostProcessor] Streaming wait timed out");
    last_http_status_ = 0;
    timed_out_ = true;
    return {user_text, false};
  }
  if (!state->ok) {
    // A failure without an HTTP status, such as a transport error, leaves 0.
    last_http_status_ = status_of_failure(state->error);
    os::system_log("[CerebrasPostProcessor] Streaming failed: ", os::escape_for_log(state->error));
    return {user_text, false};
  }
  // Set once the stream completed, even if the content is rejected below.
  last_http_status_ = 200;
  // Moved out while the lock is held; the checks and parsing below run without it.
  const std::string content = std::move(state->content);
  const bool overlong = state->overlong;
  lock.unlock();
  if (overlong) {
    os::system_log("[CerebrasPostProcessor] Streamed answer far longer than the ", user_text.size(),
                   "-byte text (over ", longest_answer, " bytes); treating it as a failed formatting");
    return {user_text, false};
  }
  if (content.empty()) {
    os::system_log("[CerebrasPostProcessor] Streaming returned empty content");
    return {user_text, false};
  }

  // A parse error is only logged here; the outcome alone decides success.
  FormatterAnswer answer = read_formatter_answer(content, request_id);
  if (!answer.parse_error.empty()) {
    os::system_log("[CerebrasPostProcessor] Failed to parse streamed content JSON: ", answer.parse_error);
  }
  if (answer.outcome == FormatterAnswer::Outcome::request_id_mismatch) {
    os::system_log("[CerebrasPostProcessor] request_id mismatch: sent=", request_id,
                   " got=", os::escape_for_log(answer.received_id));
  }
  // Covers a request-id mismatch and unparsable content alike.
  if (!answer.ok()) return {user_text, false};
  // A second bound, on the parsed text, separate from the byte bound on the raw stream.
  if (answer.text.size() > longest_formatted_text(user_text.size())) {
    os::system_log("[CerebrasPostProcessor] Formatted text of ", answer.text.size(), " bytes for the ",
                   user_text.size(), "-byte text is longer than any formatting of it; treating it as a failed formatting");
    return {user_text, false};
  }
  return {std::move(answer.text), true};
}

bool formatter_response_format_disabled() {
  // Acquire pairs with the release stores that set or clear the flag.
  return g_streaming_disable_response_format.load(std::memory_order_acquire);
}

void reset_formatter_response_format_for_testing() {
  // Clears the flag for every client object in the process, not just one.
  g_streaming_disable_response_format.store(false, std::memory_order_release);
}

}  // namespace zunt
