/*
 * Turns whatever a page posted into a host message object. Structured bodies are re-serialised and
 * posted text is taken as is, then both go through the bounded untrusted-JSON parser. A separate
 * helper reshapes a page error report, filling in defaults for missing fields.
 */
#include "desktop/page_message.h"

#include <string>
#include <utility>

#include "os/json_intake.h"

namespace zunt::mac {

using json = nlohmann::json;

std::optional<json> read_page_message(const json& body) {
  std::string text;
  if (body.is_object() || body.is_array()) {
    // Dumped strictly, so that text that is not UTF-8 drops the message
    // here rather than failing a later send of it.
    try {
      text = body.dump();
    } catch (const json::exception&) {
      return std::nullopt;
    }
  } else if (body.is_string()) {
    text = body.get<std::string>();
  } else {
    return std::nullopt;
  }
  auto intake = os::parse_untrusted_json(text);
  if (!intake.ok() || !intake.value.is_object()) return std::nullopt;
  const auto type = intake.value.find("type");
  // A missing "type" is allowed; only a "type" of the wrong kind rejects the message.
  if (type != intake.value.end() && !type->is_string()) return std::nullopt;
  return std::move(intake.value);
}

std::optional<json> webview_error_of(const json& script_error) {
  try {
    // value() throws when a member exists with the wrong type, or when the report is not an
    // object; both land in the catch below.
    const json payload = script_error.value("payload", json::object());
    return json{{"type", "WEBVIEW_ERROR"},
                {"payload",
                 {{"message", payload.value("message", std::string("Unknown error"))},
                  {"source", payload.value("source", std::string())},
                  {"line", payload.value("line", 0)},
                  {"col", payload.value("col", 0)}}}};
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace zunt::mac
