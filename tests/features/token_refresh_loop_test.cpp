// While no dictation runs, a signed-in device keeps a speech token at hand
// and a connected session ready; the token is replaced once it has grown
// old, before a start could find it too old to use.

#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "tests/features/realtime_stream_fixture.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kTokenPath = "/v1/eleven/token";

class TokenRefreshLoopTest : public ondrix::test::RealtimeDictationTest {};

TEST_F(TokenRefreshLoopTest, PrefetchedTokenIsReplacedOnceItReachesTheRefreshAge) {
  ondrix::test::CapturedOutput captured;
  // A threshold below 20 s counts as 20 s.
  make_streaming_feature({{"license", {{"deviceId", "device-1"}}},
                          {"behavior", {{"voice_to_text", {{"prefetchTokenRefreshThresholdSeconds", 5}}}}}});
  // The loop's first pass takes a token, and the preflight opens a session
  // that stays ready, so that nothing else asks for tokens meanwhile.
  ASSERT_TRUE(backend.wait_for_requests(1, kTokenPath));
  finish_background_work();
  const std::size_t before = backend.requests(kTokenPath).size();
  // The loop looks every 10 s and replaces the token at 20 s.
  ASSERT_TRUE(backend.wait_for_requests(before + 1, kTokenPath, 45s));
  const std::string log = captured.stop();
  EXPECT_NE(log.find("[STT_DIAG] silent_preflight_ok language=auto"), std::string::npos) << log;
  EXPECT_EQ(log.find("silent_preflight_failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("token_fetch_failed"), std::string::npos) << log;
}

}  // namespace
