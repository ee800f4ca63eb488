#include "os/virtual/page_script.h"

#include <cstdint>

#include "os/utf8_encode.h"

namespace os::virtual_desktop::page_script {
namespace {

constexpr std::string_view kPrefix = "window.postMessage(JSON.parse('";
constexpr std::string_view kSuffix = "'), '*');";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hexadecimal digits at `at`, or -1.
long read_hex(std::string_view text, std::size_t at, std::size_t count) {
  // Fails when the digits would run past the end; callers ask for at most six digits, which fits a
  // long.
  if (at + count > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

using os::append_utf8;

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the closing-quote-free body starting at `text`: the position
// of the first quote that no backslash escapes, or npos.
std::size_t body_end(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash skips the next character, so an escaped quote does not end the body.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '\'') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> decode_single_quoted(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  long pending_high = -1;  // a \u high surrogate waiting for its low half
  // A held high surrogate that no low half followed is written as U+FFFD.
  auto flush_pending = [&] {
    if (pending_high >= 0) append_utf8(out, 0xFFFD);
    pending_high = -1;
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\n' || c == '\r') return std::nullopt;  // a literal cannot span lines
    if (c == '\'') return std::nullopt;
    if (c != '\\') {
      flush_pending();
      out.push_back(c);
      continue;
    }
    // A backslash that ends the body leaves the escape incomplete.
    if (++i >= body.size()) return std::nullopt;
    const char e = body[i];
    long unit = -1;  // a UTF-16 code unit from \x or \u
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case '\n': break;  // line continuation
      case '\r':
        // A backslash before CRLF continues the line over both characters.
        if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        break;
      case '0':
        // \0 followed by a digit would be an octal escape, which is refused as in strict code.
        if (i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') return std::nullopt;
        unit = 0;
        break;
      case 'x':
        unit = read_hex(body, i + 1, 2);
        if (unit < 0) return std::nullopt;
        i += 2;
        break;
      case 'u':
        if (i + 1 < body.size() && body[i + 1] == '{') {
          const auto close = body.find('}', i + 2);
          // The braced form needs one to six digits before the closing brace.
          if (close == std::string_view::npos || close == i + 2 || close - (i + 2) > 6) return std::nullopt;
          const long cp = read_hex(body, i + 2, close - (i + 2));
          if (cp < 0 || cp > 0x10FFFF) return std::nullopt;
          i = close;
          flush_pending();
          // A surrogate code point written in braces cannot pair, so it becomes U+FFFD.
          append_utf8(out, is_high_surrogate(cp) || is_low_surrogate(cp) ? 0xFFFD : static_cast<std::uint32_t>(cp));
          continue;
        }
        unit = read_hex(body, i + 1, 4);
        if (unit < 0) return std::nullopt;
        i += 4;
        break;
      default:
        if (e >= '1' && e <= '9') return std::nullopt;  // no octal escapes in strict code
        out.push_back(e);
        break;
    }
    if (unit < 0) {
      continue;
    }
    if (pending_high >= 0 && is_low_surrogate(unit)) {
      append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(pending_high) - 0xD800) << 10) +
                           (static_cast<std::uint32_t>(unit) - 0xDC00));
      pending_high = -1;
      continue;
    }
    flush_pending();
    if (is_high_surrogate(unit)) {
      pending_high = unit;
    } else {
      append_utf8(out, is_low_surrogate(unit) ? 0xFFFD : static_cast<std::uint32_t>(unit));
    }
  }
  flush_pending();
  return out;
}

std::optional<Delivery> read_delivery(std::string_view script) {
  if (!script.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = script.substr(kPrefix.size());
  const auto end = body_end(rest);
  // An unterminated literal is a delivery that would throw, so it yields a Delivery with ok false
  // rather than nullopt.
  if (end == std::string_view::npos) return Delivery{};
  std::string_view tail = rest.substr(end);
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\n' || tail.back() == '\t')) tail.remove_suffix(1);
  if (tail != kSuffix) return std::nullopt;
  Delivery delivery;
  auto text = decode_single_quoted(rest.substr(0, end));
  if (!text) return delivery;
  // Parsing without exceptions yields a discarded value on bad JSON, which becomes ok false and a
  // null message.
  delivery.message = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  delivery.ok = !delivery.message.is_discarded();
  if (!delivery.ok) delivery.message = nullptr;
  return delivery;
}

}  // namespace os::virtual_desktop::page_script
