#pragma once
// What a page posted to the "zunt" message handler, read as a message for
// the host.
//
// The page is not trusted: its text goes through the bounded JSON intake,
// and nothing here throws, whatever it sent.

#include <optional>

#include <nlohmann/json.hpp>

namespace zunt::mac {

// The message, always an object: the body itself when the page posted an
// object, else the text it posted, parsed. Nullopt for anything else (other
// values, text that is not a JSON object, a "type" that is not a text,
// objects holding text that is not UTF-8).
std::optional<nlohmann::json> read_page_message(const nlohmann::json& body);

// The page's "JS_ERROR" report in the shape of the captured page errors:
// {"type": "WEBVIEW_ERROR", "payload": {message, source, line, col}}.
// Nullopt when a member it reads has the wrong type.
std::optional<nlohmann::json> webview_error_of(const nlohmann::json& script_error);

}  // namespace zunt::mac
