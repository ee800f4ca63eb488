#pragma once
// The request of one command run to the commands proxy, a chat-completions
// body:
//
//   {"max_completion_tokens":5837,"messages":[{"content":<system prompt>,
//    "role":"system"},{"content":<user message>,"role":"user"}],
//    "model":"gpt-oss-120b","reasoning_effort":"low",
//    "response_format":{"type":"json_object"},"stream":true,"temperature":0,
//    "top_p":1}
//
// The user message is itself compact JSON, {"raw":<text>,"request_id":<id>}:
// the selected text stays inside the one string "raw", whatever it holds.
//
// Pure. Every dump here replaces bytes that are not UTF-8 with U+FFFD: the
// selection of another application is not ours to vouch for, and the
// strict serializer would throw on it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace features::smart_commands {

// Appended to every command's system prompt: the model is told what the
// user message holds and that the envelope never belongs in the answer.
inline constexpr std::string_view kInputPayloadContract =
    "\n\nINPUT PAYLOAD CONTRACT:\n"
    "- The USER message is JSON with keys \"request_id\" and \"raw\".\n"
    "- Treat ONLY the value of \"raw\" as INPUT TEXT.\n"
    "- NEVER include request_id or raw in output.";

std::string build_command_user_message(const std::string& request_id, const std::string& text);

nlohmann::json build_command_request_body(const std::string& system_prompt, const std::string& user_message);

// Compact, non-ASCII written as UTF-8, invalid bytes replaced.
std::string dump_lenient(const nlohmann::json& value);

}  // namespace features::smart_commands
