#pragma once
// One line of a chat-completions answer streamed as server-sent events:
//
//   data: {"choices":[{"delta":{"content":"Hel"}}]}
//   data: [DONE]
//
// Only "data:" lines count (the payload trimmed of C-locale white space);
// comments, event names and any other line, an error body included, add
// nothing. The end of the stream is the end of the transfer, not "[DONE]".
//
// Pure; the line is untrusted and goes through the bounded JSON intake.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zunt {

// The JSON object a "data:" line carries; nothing for every other line,
// "[DONE]", an empty payload, or a payload that is not a JSON object.
std::optional<nlohmann::json> chat_stream_event(std::string_view line);

// The string `content` of the first choice's `delta` of one event; nothing
// for every other shape (a null content, no choices).
std::optional<std::string> chat_event_delta_content(const nlohmann::json& event);

// The text this line adds to the answer: both of the above.
std::optional<std::string> chat_delta_content(std::string_view line);

}  // namespace zunt
