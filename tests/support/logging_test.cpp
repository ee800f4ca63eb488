/*
 * Tests support::logging. write puts one tagged line on stdout for INFO and DEBUG and on stderr
 * for WARN and ERROR. should_log decides the levels, with INFO following an environment variable.
 * Output is captured from both streams around each call.
 */
#include "support/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/captured_output.h"

namespace {

using support::logging::Level;

struct Captured {
  std::string out;
  std::string err;
};

template <typename F>
Captured capture(F&& f) {
  using ondrix::test::CapturedOutput;
  CapturedOutput out(CapturedOutput::Stream::standard_output);
  CapturedOutput err(CapturedOutput::Stream::standard_error);
  f();
  return {out.stop(), err.stop()};
}

struct LineCase {
  Level level;
  const char* tag;
  const char* expected_out;
  const char* expected_err;
};

TEST(Logging, WritesOneLineToTheStreamOfItsLevel) {
  const LineCase cases[] = {
      {Level::WARN, "VoiceToText", "", "[WARN][VoiceToText] m\n"},
      {Level::ERROR, "TextToSpeech", "", "[ERROR][TextToSpeech] m\n"},
      {Level::INFO, "Warmup", "[INFO][Warmup] m\n", ""},
      {Level::DEBUG, "Warmup", "[DEBUG][Warmup] m\n", ""},
      {static_cast<Level>(7), "X", "[INFO][X] m\n", ""},
      {Level::WARN, nullptr, "", "[WARN] m\n"},
      {Level::WARN, "", "", "[WARN] m\n"},
  };
  for (const auto& c : cases) {
    auto got = capture([&] { support::logging::write(c.level, c.tag, "m"); });
    EXPECT_EQ(got.out, c.expected_out);
    EXPECT_EQ(got.err, c.expected_err);
  }
}

TEST(Logging, EmptyMessageWritesNothing) {
  // An empty message writes nothing, even at ERROR.
  auto got = capture([] { support::logging::write(Level::ERROR, "Tag", ""); });
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
}

TEST(Logging, InfoFollowsTheSupportLoggingSwitchAndDebugIsNeverWanted) {
  ::unsetenv("ZUNT_SUPPORT_LOGGING");
  ::unsetenv("ZUNT_SUPPORT_LOGS");
  EXPECT_FALSE(support::logging::should_log(Level::INFO));
  ::setenv("ZUNT_SUPPORT_LOGS", "1", 1);
  EXPECT_TRUE(support::logging::should_log(Level::INFO));
  EXPECT_FALSE(support::logging::should_log(Level::DEBUG));
  ::unsetenv("ZUNT_SUPPORT_LOGS");
  EXPECT_FALSE(support::logging::should_log(Level::INFO));
  EXPECT_TRUE(support::logging::should_log(Level::WARN));
  EXPECT_TRUE(support::logging::should_log(Level::ERROR));
  // An unknown level is not wanted, even though write prints one as INFO.
  EXPECT_FALSE(support::logging::should_log(static_cast<Level>(9)));
  // is_debug_build is expected to be false in the build these tests run in.
  EXPECT_FALSE(support::logging::is_debug_build());
}

}  // namespace
