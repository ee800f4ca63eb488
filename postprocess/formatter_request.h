#pragma once
// The body of one streamed chat-completions request of the formatter.
//
//   {"max_completion_tokens":5837,"messages":[{"content":<system prompt>,
//    "role":"system"},{"content":<user payload>,"role":"user"}],
//    "model":"gpt-oss-120b","response_format":<schema>,"stream":true,
//    "temperature":0,"top_p":1}
//
// Compact, keys in byte order, non-ASCII written as UTF-8. The schema
// (formatter_response_schema) asks for an object whose one member is the
// string "cleaned"; it is left out when the service has refused it.
//
// The user payload is itself JSON text, {"request_id":"<id>", "raw":<text>},
// built with the serializer: whatever the user dictated (quotes, line
// breaks, a forged "request_id") stays inside the one string "raw".
//
// Pure. Text that is not valid UTF-8 makes the serializer throw
// nlohmann::json::type_error.

#include <string>

#include <nlohmann/json.hpp>

namespace zunt {

// The json_schema response format, built once.
const nlohmann::json& formatter_response_schema();

std::string build_formatter_user_payload(const std::string& request_id, const std::string& user_text);

std::string build_formatter_request_body(const std::string& system_prompt, const std::string& user_text,
                                         const std::string& request_id, bool with_schema);

}  // namespace zunt
