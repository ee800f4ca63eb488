// Any bytes as the commands proxy's answer, read as a command run reads it:
// the body as JSON or as an event stream, its content held to the output
// contract, and the bytes themselves as the model's text too (the JSON, the
// brace span and the scanning paths). An accepted output is valid UTF-8,
// not empty, trimmed, and never quotes the request envelope.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/commands/command_output.h"
#include "features/commands/command_reply.h"
#include "support/text_utils.h"

namespace {

constexpr std::string_view kId = "0a1b2c3d4e5f";

void check(const features::smart_commands::ValidatedOutput& validated) {
  if (!validated.ok()) {
    if (!validated.output.empty()) __builtin_trap();
    return;
  }
  const std::string& out = validated.output;
  if (out.empty() || !support::is_valid_utf8(out)) __builtin_trap();
  if (support::trim_ascii_space(out).size() != out.size() && out.find('\n') == std::string::npos) __builtin_trap();
  if (features::smart_commands::output_contains_payload_envelope(out, kId)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace features::smart_commands;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const std::optional<nlohmann::json> reply = read_proxy_reply(input)) {
    (void)extract_model_id(*reply);
    (void)extract_tokens_used(*reply);
    const ReplyContent content = extract_content(*reply);
    if (content.content) check(parse_validated_output(*content.content, "summary", kId));
  }
  if (const std::optional<nlohmann::json> assembled = parse_sse_payload(input)) {
    const ReplyContent content = extract_content(*assembled);
    if (!content.content || content.content->empty() || !support::is_valid_utf8(*content.content)) __builtin_trap();
  }
  check(parse_validated_output(input, "cleaned", kId));
  (void)extract_string_field_fallback(input, "cleaned");
  return 0;
}
