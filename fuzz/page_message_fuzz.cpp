// Any text a page posts to the message handler, as text and (when it is
// JSON) as the value itself: read as the web-view bridge reads it. What it
// yields is an object that can be copied and dumped (which recurse).

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/page_message.h"
#include "os/json_intake.h"

namespace {

void check(const nlohmann::json& body) {
  auto message = zunt::mac::read_page_message(body);
  if (!message) return;
  if (!message->is_object()) __builtin_trap();
  if (message->value("type", nlohmann::json()) == "JS_ERROR") message = zunt::mac::webview_error_of(*message);
  if (!message) return;
  const nlohmann::json copy = *message;
  (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(nlohmann::json(text));
  // A page's own objects arrive as values; they can be no deeper than the
  // intake lets through.
  if (auto intake = os::parse_untrusted_json(text); intake.ok()) check(intake.value);
  return 0;
}
