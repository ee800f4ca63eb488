/*
 * Turns the commands proxy's answer body into a chat-completions JSON value, then reads the model,
 * the token count and the first message's text from it. read_proxy_reply first tries the body as
 * plain JSON. Only when that fails and the body contains "data:" does it assemble an event stream.
 * parse_sse_payload rebuilds the same choices/message/content shape from the streamed deltas, so
 * the extract_* functions read either form the same way. The extractors do not fail on a wrong
 * shape: they return a default, nothing, or an error string naming the first missing part.
 */
#include "features/commands/command_reply.h"

#include <algorithm>
#include <limits>

#include "os/json_intake.h"
#include "postprocess/chat_stream_line.h"

namespace features::smart_commands {

bool looks_like_sse_payload(std::string_view body) {
  return body.size() >= 5 && body.find("data:") != std::string_view::npos;
}

std::optional<nlohmann::json> parse_sse_payload(std::string_view body) {
  std::string content;
  std::optional<std::string> model;
  std::optional<std::int64_t> total_tokens;
  std::size_t start = 0;
  while (start < body.size()) {
    // When no LF remains, find returns npos and min clamps end to the body size, so a last line
    // without a newline is still read; start then passes the size and the loop ends. Example:
    // "a\nb" reads "a" (end 1, start 2), then "b" (end 3, start 4).
    const std::size_t end = std::min(body.find('\n', start), body.size());
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    // Drops one CR so CRLF-separated streams split the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<nlohmann::json> event = zunt::chat_stream_event(line);
    if (!event) continue;
    // Only the first string model is kept; later events cannot overwrite it.
    if (!model) {
      const auto found = event->find("model");
      if (found != event->end() && found->is_string()) model = found->get<std::string>();
    }
    const auto usage = event->find("usage");
    if (usage != event->end() && usage->is_object()) {
      const auto total = usage->find("total_tokens");
      if (total != usage->end() && total->is_number_integer()) {
        // Each event with an integer total overwrites the previous one, so the last usage seen
        // wins. An unsigned value above INT64_MAX is clamped rather than wrapped: 2^63 becomes
        // 9223372036854775807.
        total_tokens = total->is_number_unsigned()
                           ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                 total->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                           : total->get<std::int64_t>();
      }
    }
    // Absent or empty deltas add nothing to the text.
    if (std::optional<std::string> delta = zunt::chat_event_delta_content(*event); delta && !delta->empty()) {
      content += *delta;
    }
  }
  // A stream that carries model or usage but no text still counts as no reply, so read_proxy_reply
  // returns nothing for it too.
  if (content.empty()) return std::nullopt;
  // Shaped like a non-streamed completion so extract_content finds the text at
  // choices[0].message.content.
  nlohmann::json reply = {{"choices", nlohmann::json::array({{{"message", {{"content", std::move(content)}}}}})}};
  if (model) reply["model"] = *model;
  if (total_tokens) reply["usage"] = {{"total_tokens", *total_tokens}};
  return reply;
}

std::optional<nlohmann::json> read_proxy_reply(std::string_view body) {
  // Any body that parses as JSON is returned as it is, even without choices; extract_content
  // reports that later.
  os::JsonIntake parsed = os::parse_untrusted_json(body);
  if (parsed.ok()) return std::move(parsed.value);
  if (!looks_like_sse_payload(body)) return std::nullopt;
  return parse_sse_payload(body);
}

std::string extract_model_id(const nlohmann::json& reply) {
  if (reply.is_object()) {
    const auto model = reply.find("model");
    if (model != reply.end() && model->is_string()) return model->get<std::string>();
  }
  // An absent or non-string model falls back to kCommandModel, so callers always get a non-empty
  // id.
  return kCommandModel;
}

std::optional<std::int32_t> extract_tokens_used(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto usage = reply.find("usage");
  if (usage == reply.end() || !usage->is_object()) return std::nullopt;
  const auto total = usage->find("total_tokens");
  if (total == usage->end() || !total->is_number_integer()) return std::nullopt;
  // A count that does not fit is no count; wrapping it would report a
  // made-up (even negative) figure.
  if (total->is_number_unsigned()) {
    const auto value = total->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  // Signed values are range-checked at both ends: -5 comes back as -5, while -3000000000 yields
  // nothing.
  const auto value = total->get<std::int64_t>();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

ReplyContent extract_content(const nlohmann::json& reply) {
  if (!reply.is_object()) return {std::nullopt, "missing choices"};
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {std::nullopt, "missing choices"};
  const auto& first = choices->front();
  // The ternary and the check below together reject a first choice that is not an object or has no
  // message.
  const auto message = first.is_object() ? first.find("message") : first.end();
  if (!first.is_object() || message == first.end()) return {std::nullopt, "missing message"};
  const auto content = message->is_object() ? message->find("content") : message->end();
  if (!message->is_object() || content == message->end() || !content->is_string()) {
    return {std::nullopt, "missing content"};
  }
  // An empty error marks success; an empty content string still counts as success here.
  return {content->get<std::string>(), ""};
}

}  // namespace features::smart_commands
