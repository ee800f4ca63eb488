/*
 * Encodes bytes three at a time into four characters of the standard alphabet, padding a final
 * group of one or two bytes with '='. Decoding accepts only text that this encoding could produce:
 * it rebuilds each 24-bit group from four 6-bit values and emits one to three bytes according to
 * the padding.
 */
#include "os/base64.h"

#include <cstdint>

namespace os {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started three-byte group: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                     (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  size_t rest = bytes.size() - i;
  // Example: "M" (0x4D) gives group 0x4D0000 and "TQ=="; "Ma" gives "TWE=".
  if (rest > 0) {
    uint32_t group = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) group |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pads = 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int value = 0;
      // '=' counts only in the third or fourth place of the last group and adds six zero bits; any
      // other character after a pad is rejected.
      if (c == '=' && last && k >= 2) {
        ++pads;
      } else if (pads > 0 || (value = base64_value(c)) < 0) {
        return std::nullopt;  // a character outside the alphabet, or data after padding
      }
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    // With one pad, the third character's low two bits land in the dropped byte and must be zero:
    // "TWE=" decodes to "Ma", but "TWF=" is refused.
    if ((pads == 1 && (group & 0xFF) != 0) || (pads == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    out += static_cast<char>((group >> 16) & 0xFF);
    if (pads < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace os
