// Any bytes as a streamed chat-completions answer, read as the formatter
// reads it: each line as an event-stream line, the deltas joined into the
// answer, and the bytes themselves as an answer too (the JSON and the
// salvage paths). What the formatter would insert is valid UTF-8, and a
// failed answer yields no text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "postprocess/chat_stream_line.h"
#include "postprocess/formatter_answer.h"
#include "support/text_utils.h"

namespace {

void check(const zunt::FormatterAnswer& answer) {
  if (answer.ok() && !support::is_valid_utf8(answer.text)) __builtin_trap();
  if (!answer.ok() && !answer.text.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string content;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    if (auto delta = zunt::chat_delta_content(input.substr(start, end - start))) {
      if (!support::is_valid_utf8(*delta)) __builtin_trap();
      content += *delta;
    }
    start = end + 1;
  }
  check(zunt::read_formatter_answer(content, "0a1b2c3d4e5f"));
  check(zunt::read_formatter_answer(input, "0a1b2c3d4e5f"));
  return 0;
}
