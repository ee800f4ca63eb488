#include "os/system_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The text an output stream makes of the same pieces: what every converted
// line said when it was still streamed piece by piece.
template <typename... Pieces>
std::string streamed(const Pieces&... pieces) {
  std::ostringstream out;
  (out << ... << pieces);
  out << '\n';
  return out.str();
}

template <typename... Pieces>
std::string logged(const Pieces&... pieces) {
  testing::internal::CaptureStderr();
  os::system_log(pieces...);
  return testing::internal::GetCapturedStderr();
}

TEST(SystemLog, PiecesJoinExactlyAsAStreamPrintsThem) {
  const std::string text = "owned";
  const std::string_view view = "viewed";
  char buffer[] = "mutable";
  const char* pointer = "pointed";
  EXPECT_EQ(logged("[Tag] ", text, ' ', view, '|', buffer, pointer, ""),
            streamed("[Tag] ", text, ' ', view, '|', buffer, pointer, ""));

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

TEST(SystemLog, EachLineStaysOnTheStreamItWasMeantFor) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  os::system_log("[Config] Error: Could not open file for writing");
  os::system_log_to_stdout("[Config] Loading configuration...");
  os::write_log_line(os::LogStream::standard_output, "[INFO] second");
  os::write_log_line(os::LogStream::standard_error, "[WARN] second");
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors, "[Config] Error: Could not open file for writing\n[WARN] second\n");
  EXPECT_EQ(output, "[Config] Loading configuration...\n[INFO] second\n");
}

}  // namespace
