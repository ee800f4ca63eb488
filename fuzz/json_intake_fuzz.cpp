// Any text, with and without comments: the intake answers without crashing,
// and what it accepts can be copied, compared and dumped (which recurse).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/json_intake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool comments : {false, true}) {
    const auto intake = os::parse_untrusted_json(text, {.allow_comments = comments});
    if (!intake.ok()) continue;
    const nlohmann::json copy = intake.value;
    if (copy != intake.value) __builtin_trap();
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
