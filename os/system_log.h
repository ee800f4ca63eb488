#pragma once
// The program's own log: short lines such as "[Config] Loading configuration...".
// Most go to standard error, where the system's log collector picks them up;
// the few that have always told of ordinary progress on standard output stay
// there.
//
// Each line leaves in a single write, newline included, and is flushed at
// once: lines of different threads never interleave, and none waits in a
// buffer when the process ends abruptly. The text goes out as given; a caller
// that puts untrusted text in a line answers for its bytes.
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
