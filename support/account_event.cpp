/*
 * Parses one text frame of the account event socket through the bounded JSON intake. It refuses a
 * frame that is not an object or whose type is not a text, and it returns neither an event nor an
 * error for a pong.
 */
#include "support/account_event.h"

#include <utility>

#include "os/json_intake.h"

namespace zunt::mac {

AccountEventFrame read_account_event_frame(std::string_view text) {
  auto intake = os::parse_untrusted_json(text);
  if (!intake.ok()) return {.event = std::nullopt, .error = std::move(intake.error)};
  auto& frame = intake.value;
  if (!frame.is_object()) return {.event = std::nullopt, .error = std::string("not an object but ") + frame.type_name()};

  AccountEvent event;
  if (const auto type = frame.find("type"); type != frame.end()) {
    if (!type->is_string()) return {.event = std::nullopt, .error = "type is not a text"};
    event.type = type->get<std::string>();
  }
  // A frame without a type keeps the empty type and is still delivered; only an exact "pong" gives
  // an empty result, which callers skip without logging.
  if (event.type == "pong") return {};
  const auto payload = frame.find("payload");
  event.payload = payload != frame.end() ? std::move(*payload) : nlohmann::json::object();
  return {.event = std::move(event), .error = {}};
}

}  // namespace zunt::mac
