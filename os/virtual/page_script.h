#pragma once
// How a page of the virtual desktop understands the one kind of script that
// changes what it holds: the delivery of a message,
//   window.postMessage(JSON.parse('<single-quoted script string>'), '*');
// Every other script is recorded and otherwise has no effect.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace os::virtual_desktop::page_script {

struct Delivery {
  // False when the script would throw before posting: a malformed string
  // literal, or a text that JSON.parse refuses.
  bool ok = false;
  nlohmann::json message;
};

// Nullopt when `script` is not a message delivery.
std::optional<Delivery> read_delivery(std::string_view script);

// The value of a single-quoted script string literal's body (what lies
// between the quotes), as UTF-8; nullopt when the body is not well formed.
std::optional<std::string> decode_single_quoted(std::string_view body);

}  // namespace os::virtual_desktop::page_script
