#include "postprocess/chat_stream_line.h"

#include "os/json_intake.h"

namespace zunt {

std::optional<std::string> chat_delta_content(std::string_view line) {
  constexpr std::string_view kData = "data:";
  if (line.substr(0, kData.size()) != kData) return std::nullopt;
  std::string_view payload = line.substr(kData.size());
  if (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
  while (!payload.empty() && (payload.back() == ' ' || payload.back() == '\t')) payload.remove_suffix(1);
  if (payload.empty() || payload == "[DONE]") return std::nullopt;

  const os::JsonIntake parsed = os::parse_untrusted_json(payload);
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  const auto choices = parsed.value.find("choices");
  if (choices == parsed.value.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  const auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

}  // namespace zunt
