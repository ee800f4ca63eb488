#pragma once
// One line of a chat-completions answer streamed as server-sent events:
//
//   data: {"choices":[{"delta":{"content":"Hel"}}]}
//   data: [DONE]
//
// Only "data:" lines count (with or without the blank after the colon);
// comments, event names and any other line, an error body included, add
// nothing. The end of the stream is the end of the transfer, not "[DONE]".
//
// Pure; the line is untrusted and goes through the bounded JSON intake.

#include <optional>
#include <string>
#include <string_view>

namespace zunt {

// The text this line adds to the answer: the string `content` of the first
// choice's `delta`. Nothing for every other line or shape (a null content,
// a payload that is not JSON, "[DONE]").
std::optional<std::string> chat_delta_content(std::string_view line);

}  // namespace zunt
