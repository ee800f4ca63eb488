#pragma once
// Reading the commands proxy's 2xx answer: a chat-completions object,
//
//   {"model": "...", "usage": {"total_tokens": n},
//    "choices": [{"message": {"content": "<the model's text>"}}]}
//
// or the same answer streamed as server-sent events ("data:" lines of
// deltas), which `parse_sse_payload` assembles into that shape.
//
// Pure functions of untrusted bodies (bounded JSON intake); none throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace features::smart_commands {

// The model the commands ask for, and the one reported when an answer names none.
inline constexpr const char* kCommandModel = "gpt-oss-120b";

// At least 5 bytes and "data:" somewhere in them.
bool looks_like_sse_payload(std::string_view body);

// The events' delta contents joined, with the first string "model" seen and
// the last integer "usage"."total_tokens" seen:
//   {"choices": [{"message": {"content": ...}}], "model"?, "usage"?: {"total_tokens"}}.
// Lines are split at LF (one trailing CR dropped); only "data:" lines count,
// "[DONE]" and anything that is not a JSON object are skipped. Nothing when
// no event added content.
std::optional<nlohmann::json> parse_sse_payload(std::string_view body);

// The whole 2xx body: JSON as it stands, else an assembled event stream;
// nothing when it is neither.
std::optional<nlohmann::json> read_proxy_reply(std::string_view body);

// The reply's string "model", else kCommandModel.
std::string extract_model_id(const nlohmann::json& reply);

// "usage"."total_tokens" when it is an integer that fits 32 bits.
std::optional<std::int32_t> extract_tokens_used(const nlohmann::json& reply);

// The first choice's message content; on failure `error` says which part
// is missing: "missing choices", "missing message" or "missing content".
struct ReplyContent {
  std::optional<std::string> content;
  std::string error;
};
ReplyContent extract_content(const nlohmann::json& reply);

}  // namespace features::smart_commands
