#pragma once
// The program's own log: short lines such as "[Config] Loading configuration...".
// Most go to standard error, where the system's log collector picks them up;
// the few that have always told of ordinary progress on standard output stay
// there.
//
// Each line leaves in a single write, newline included, and is flushed at
// once: lines of different threads never interleave, and none waits in a
// buffer when the process ends abruptly. The text goes out as given: text
// that came from outside the program (a page, a service, a file, the
// settings) goes through `escape_for_log` first, so that it can neither end
// the line early nor forge one of its own.
//
// A line may be given in pieces, joined as an output stream would print them:
// text as it is, a `char` as itself, any other integer in decimal. Pieces
// that a stream would print some other way (bool, floating point, paths,
// the other character types) do not compile, so that the joined text can
// never silently differ from what the line always said.

#include <string>
#include <string_view>
#include <type_traits>

namespace os {

enum class LogStream { standard_error, standard_output };

// Writes `line` and a newline on `stream`.
void write_log_line(LogStream stream, std::string_view line);

// `text` made safe to stand inside one log line: newline, carriage return
// and tab become the two characters \n, \r and \t; every other control
// byte (below 0x20, and 0x7F) and every byte that is not part of valid UTF-8
// becomes \xNN (two hex digits); a backslash becomes \\, so that an escaped
// line reads back unambiguously. Valid UTF-8 above 0x7F stays as it is,
// except the C1 control characters (U+0080 to U+009F), whose two bytes are
// escaped: terminals and log viewers act on them too. Ordinary text comes
// back unchanged.
std::string escape_for_log(std::string_view text);

namespace log_detail {

template <typename Piece>
inline constexpr bool is_decimal_piece =
    std::is_integral_v<Piece> && !std::is_same_v<Piece, bool> && !std::is_same_v<Piece, char> &&
    !std::is_same_v<Piece, signed char> && !std::is_same_v<Piece, unsigned char> &&
    !std::is_same_v<Piece, char8_t> && !std::is_same_v<Piece, char16_t> && !std::is_same_v<Piece, char32_t> &&
    !std::is_same_v<Piece, wchar_t>;

template <typename Piece>
void append(std::string& line, const Piece& piece) {
  if constexpr (std::is_same_v<Piece, char>) {
    line.push_back(piece);
  } else if constexpr (is_decimal_piece<Piece>) {
    if constexpr (std::is_signed_v<Piece>) {
      line += std::to_string(static_cast<long long>(piece));
    } else {
      line += std::to_string(static_cast<unsigned long long>(piece));
    }
  } else {
    static_assert(std::is_convertible_v<const Piece&, std::string_view>,
                  "a log line is made of text, chars and integers");
    line += std::string_view(piece);
  }
}

template <typename... Pieces>
std::string join(const Pieces&... pieces) {
  std::string line;
  (append(line, pieces), ...);
  return line;
}

}  // namespace log_detail

// One line on standard error.
template <typename... Pieces>
void system_log(const Pieces&... pieces) {
  write_log_line(LogStream::standard_error, log_detail::join(pieces...));
}

// One line on standard output.
template <typename... Pieces>
void system_log_to_stdout(const Pieces&... pieces) {
  write_log_line(LogStream::standard_output, log_detail::join(pieces...));
}

}  // namespace os
