#pragma once
// The parts of a URL, as the platform's URL type reads them (RFC 3986
// generic syntax): what page serving and the navigation policy look at.

#include <optional>
#include <string>
#include <string_view>

namespace os::url {

struct Parts {
  std::string scheme;               // as written
  std::optional<std::string> host;  // absent without an authority ("//")
  std::string path;                 // still percent-encoded; may be empty
  std::optional<std::string> query;
};

// Nullopt when `text` has no scheme or contains a blank or control character.
std::optional<Parts> parse(std::string_view text);

// Every "%XX" replaced by its byte, once. Nullopt when a "%" is not followed
// by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace os::url
