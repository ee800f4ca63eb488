/*
 * These tests check that os::system_log joins its pieces byte for byte as an ostringstream would,
 * and ends the result with one newline. Other tests check which stream each logging entry point
 * writes to, and run os::escape_for_log over a table of hostile and ordinary inputs.
 */
#include "os/system_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#include "common/captured_output.h"

namespace {

using ondrix::test::CapturedOutput;

// The text an output stream makes of the same pieces: what every converted
// line said when it was still streamed piece by piece.
template <typename... Pieces>
std::string streamed(const Pieces&... pieces) {
  // The fold expression streams every piece in order with no separator, giving the reference text
  // for one log call.
  std::ostringstream out;
  (out << ... << pieces);
  // Each system_log call ends its line with a newline, so the reference line adds one as well.
  out << '\n';
  return out.str();
}

template <typename... Pieces>
std::string logged(const Pieces&... pieces) {
  // The stream test below shows that system_log writes to standard error, so the logged text is
  // read back from there.
  return ondrix::test::stderr_of([&] { os::system_log(pieces...); });
}

TEST(SystemLog, PiecesJoinExactlyAsAStreamPrintsThem) {
  const std::string text = "owned";
  const std::string_view view = "viewed";
  // A non-const char array, a const char pointer and an empty literal each take a different route
  // into the log than std::string or string_view does. The empty literal must add nothing.
  char buffer[] = "mutable";
  const char* pointer = "pointed";
  EXPECT_EQ(logged("[Tag] ", text, ' ', view, '|', buffer, pointer, ""),
            streamed("[Tag] ", text, ' ', view, '|', buffer, pointer, ""));

  // These are the extremes of several integer types. The uint16_t value 65535 and the short -7
  // must appear as numbers, as a stream prints them, and size_t zero must appear as "0".
  const int negative = std::numeric_limits<int>::min();
  const long long widest = std::numeric_limits<long long>::max();
  const unsigned long long unsigned_widest = std::numeric_limits<unsigned long long>::max();
  const std::uint16_t key_code = 65535;
  const short small_negative = -7;
  const std::size_t zero = 0;
  EXPECT_EQ(logged("n=", negative, " w=", widest, " u=", unsigned_widest, " k=", key_code, " s=", small_negative,
                   " z=", zero),
            streamed("n=", negative, " w=", widest, " u=", unsigned_widest, " k=", key_code, " s=", small_negative,
                     " z=", zero));
}

// Both captures are active together, so each expectation also proves that its lines did not reach
// the other stream. system_log and LogStream::standard_error go to standard error, while
// system_log_to_stdout and LogStream::standard_output go to standard output.
TEST(SystemLog, EachLineStaysOnTheStreamItWasMeantFor) {
  CapturedOutput output(CapturedOutput::Stream::standard_output);
  CapturedOutput errors(CapturedOutput::Stream::standard_error);
  os::system_log("[Config] Error: Could not open file for writing");
  os::system_log_to_stdout("[Config] Loading configuration...");
  os::write_log_line(os::LogStream::standard_output, "[INFO] second");
  os::write_log_line(os::LogStream::standard_error, "[WARN] second");
  const std::string error_text = errors.stop();
  const std::string output_text = output.stop();
  EXPECT_EQ(error_text, "[Config] Error: Could not open file for writing\n[WARN] second\n");
  EXPECT_EQ(output_text, "[Config] Loading configuration...\n[INFO] second\n");
}

}  // namespace

namespace {

TEST(EscapeForLog, OutsideTextCanNeitherBreakTheLineNorForgeOne) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view escaped;
  };
  using namespace std::string_view_literals;
  // Tab, CR and LF become letter escapes. Other control bytes, including DEL, C1 controls and
  // every byte of a malformed UTF-8 sequence, become \x with two uppercase hex digits. A backslash
  // is doubled so that an escape cannot be mistaken for literal text. Well-formed UTF-8 passes
  // through unchanged. The embedded-zero case uses an sv literal so that its length includes the
  // zero byte.
  const Case cases[] = {
      {"ordinary text", "settings.json?v=2 &x", "settings.json?v=2 &x"},
      {"a forged line", "a.js\n[Fake] line", "a.js\\n[Fake] line"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other control bytes", "\x01\x1b[31m\x7f", "\\x01\\x1B[31m\\x7F"},
      {"an embedded zero", "a\0b"sv, "a\\x00b"},
      {"a backslash, so that escapes read back unambiguously", "C:\\n", "C:\\\\n"},
      {"valid UTF-8", "Grüße – 日本 🎙", "Grüße – 日本 🎙"},
      {"a C1 control character (next line)", "a\xC2\x85" "b", "a\\xC2\\x85b"},
      {"a stray continuation byte", "a\x80z", "a\\x80z"},
      {"a sequence cut short at the end", "a\xE2\x82", "a\\xE2\\x82"},
      {"an overlong form of a slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"empty", "", ""},
  };
  // The case name is printed with a failure to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(os::escape_for_log(c.text), c.escaped) << c.name;
}

}  // namespace
