/*
 * Byte-level text routines: a base64url decoder over the shared base64 alphabet table, splitting,
 * C-locale trimming and word counting, and UTF-8 checks. Validation and repair both rest on one
 * function that measures the well-formed sequence at a position. The prefix cut needs only the
 * continuation-byte pattern.
 */
#include "support/text_utils.h"

#include <cstdint>

#include "os/base64.h"

namespace support {
namespace {

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at text[i], or 0 when none does.
size_t well_formed_length(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  // `in` also checks the index, so a sequence cut off by the end of the text counts as malformed
  // instead of being read past.
  auto in = [&](size_t k, uint8_t lo, uint8_t hi) { return k < text.size() && byte(k) >= lo && byte(k) <= hi; };
  const uint8_t lead = byte(i);
  if (lead <= 0x7F) return 1;
  // C0 and C1 are refused as leads because they could only begin overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) return in(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    uint8_t lo = 0x80, hi = 0xBF;
    // After E0 the second byte starts at A0, refusing overlong three-byte forms. After ED it stops
    // at 9F, refusing the surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    return (in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    uint8_t lo = 0x80, hi = 0xBF;
    // F0 needs a second byte of 90 or more, so there is no overlong four-byte form. F4 allows at
    // most 8F, so nothing lies beyond U+10FFFF. Leads from F5 up fall through to 0.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    return (in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string base64url_decode(const std::string& text) {
  std::string input = text;
  for (char& c : input) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (input.size() % 4 != 0) input.push_back('=');
  if (input.size() < 4) return {};

  std::string out;
  out.reserve(input.size() / 4 * 3);
  for (size_t i = 0; i < input.size(); i += 4) {
    uint32_t bits = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = input[i + k];
      int value = 0;
      // '=' contributes six zero bits and is counted. One pad drops the group's last byte, and two
      // drop its last two.
      if (c == '=') {
        ++pads;
      } else {
        value = os::base64_value(c);
        if (value < 0) return {};
      }
      bits = (bits << 6) | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (pads < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

std::vector<std::string> split_string(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Each delimiter closes a piece, so "a..b" gives "a", "" and "b".
  for (size_t pos = text.find(delimiter); pos != std::string::npos; pos = text.find(delimiter, start)) {
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

int count_words(std::string_view text) {
  int words = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool space = is_ascii_space(c);
    // A word is counted at its first byte after white space or the start, so "  hi  there " gives
    // 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = well_formed_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  // Valid input is copied whole, without the byte-by-byte rebuild.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const size_t length = well_formed_length(text, i);
    // Only the offending byte is replaced and the scan resumes at the next one. A three-byte
    // sequence cut after two bytes therefore yields two replacement characters.
    if (length == 0) {
      out.append(kUtf8Replacement);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // For "aé" (61 C3 A9) and a limit of 2, text[2] is A9, a continuation byte, so n backs off to 1
  // and only "a" remains.
  std::size_t n = max_bytes;
  // Back off the continuation bytes of the character the cut would split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::wstring utf8_to_utf16(std::string_view text, bool* ok) {
  if (ok != nullptr) *ok = text.empty();
  return {};
}

std::string utf16_to_utf8(std::wstring_view text, bool* ok) {
  if (ok != nullptr) *ok = text.empty();
  return {};
}

}  // namespace support
