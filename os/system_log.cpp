#include "os/system_log.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace os {
namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at `at` (no overlong forms, no surrogates, nothing above U+10FFFF);
// 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void append_hex_escape(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte == '\n') {
      out += "\\n";
      ++i;
    } else if (byte == '\r') {
      out += "\\r";
      ++i;
    } else if (byte == '\t') {
      out += "\\t";
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? utf8_sequence_length(text, i) : 0;
               length > 0 && !(byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out.append(text.substr(i, length));
      i += length;
    } else if (length > 0) {
      // A C1 control character: both of its bytes.
      append_hex_escape(out, byte);
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      append_hex_escape(out, byte);
      ++i;
    }
  }
  return out;
}

void write_log_line(LogStream stream, std::string_view line) {
  std::FILE* out = stream == LogStream::standard_output ? stdout : stderr;
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  // fwrite holds the stream's lock for the whole line, and the streams of
  // the standard library write through the same lock, so nothing lands in
  // the middle of it; the flush keeps standard output, buffered when it is
  // a file, as prompt as standard error.
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace os
