/*
 * Splits URL text into scheme, host, path and query, checking little beyond the scheme, and
 * separately decodes percent escapes, which parse leaves in place.
 */
#include "os/url.h"

#include <cctype>

namespace os::url {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Parts> parse(std::string_view text) {
  // A space, control byte or DEL anywhere rejects the whole text.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const auto colon = text.find(':');
  // The scheme runs to the first colon, starts with a letter and holds only letters, digits, '+',
  // '-' or '.'.
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return std::nullopt;
  }
  Parts parts;
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes first, so a '?' after '#' never starts a query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // Userinfo ends at the last '@'; "//u@[::1]:8080/a" gives authority "u@[::1]:8080", then host
    // "[::1]" and path "/a".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A port follows the last colon unless it sits inside an IPv6 literal.
    if (const auto port = authority.rfind(':');
        port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    parts.host = std::string(authority);
  }
  // Without "//", as in "mailto:x@y", host is never assigned and the whole remainder becomes the
  // path.
  parts.path = std::string(rest);
  return parts;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters: "a%2F" decodes to "a/", while "a%2" or "%g0" gives nullopt.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace os::url
