/*
 * Turns one server-sent-events line of a streamed chat answer into the text it adds.
 * chat_stream_event checks the "data:" prefix and parses the trimmed payload through the bounded
 * JSON intake, chat_event_delta_content walks choices[0].delta.content, and chat_delta_content
 * chains the two.
 */
#include "postprocess/chat_stream_line.h"

#include "os/json_intake.h"
#include "support/text_utils.h"

namespace zunt {

std::optional<nlohmann::json> chat_stream_event(std::string_view line) {
  constexpr std::string_view kData = "data:";
  // The prefix is case-sensitive and must open the line; substr clamps on a shorter line, so "dat"
  // is simply no match.
  if (line.substr(0, kData.size()) != kData) return std::nullopt;
  const std::string_view payload = support::trim_ascii_space(line.substr(kData.size()));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;

  os::JsonIntake parsed = os::parse_untrusted_json(payload);
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  return std::move(parsed.value);
}

std::optional<std::string> chat_event_delta_content(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto choices = event.find("choices");
  // Only the first choice is read, and the empty check has to come first because front() on an
  // empty array is not allowed.
  if (choices == event.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  const auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

std::optional<std::string> chat_delta_content(std::string_view line) {
  const std::optional<nlohmann::json> event = chat_stream_event(line);
  if (!event) return std::nullopt;
  return chat_event_delta_content(*event);
}

}  // namespace zunt
