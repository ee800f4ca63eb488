// Shut-down never waits for a warm-up or the idle loop: every wait in them
// ends the moment stop asks, whatever its length. Each wait is set to a
// minute here, so a wait that stop could not end would show.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "support/thread_manager.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Far below the minute each wait is set to; far above what a stop takes.
constexpr auto kPromptly = 20s;

enum class Waiting { idle_loop, microphone, health_answer };

class StopDuringWarmup : public ondrix::test::SignedInControllerTest, public testing::WithParamInterface<Waiting> {};

TEST_P(StopDuringWarmup, EndsTheWaitAtOnce) {
  auto& microphone = desk().microphone();
  write_signed_in_settings(true);
  auto& c = make_controller();
  c.timings.idle_period = 60s;
  c.timings.microphone_warmup = 60s;
  c.timings.health_wait = 60s;
  c.timings.health_request_timeout_s = 60;
  if (GetParam() == Waiting::health_answer) {
    ASSERT_TRUE(peer().script("GET", "/health", {{"stall", "before_headers"}}));
  } else {
    c.timings.microphone_warmup = GetParam() == Waiting::microphone ? 60s : 1ms;
  }
  ondrix::test::CapturedOutput captured;
  start();
  switch (GetParam()) {
    case Waiting::idle_loop: ASSERT_TRUE(microphone.wait_for_closed_inputs(1, 10s)); break;
    case Waiting::microphone: ASSERT_TRUE(microphone.wait_for_opened_inputs(1, 10s)); break;
    case Waiting::health_answer: ASSERT_TRUE(peer().wait_for_requests(1, "/health")); break;
  }
  const auto stop_began = std::chrono::steady_clock::now();
  stop_controller();
  const auto stop_took = std::chrono::steady_clock::now() - stop_began;
  const std::string log = captured.stop();

  EXPECT_LT(stop_took, kPromptly);
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  EXPECT_EQ(microphone.open_input_count(), 0u);
  if (GetParam() == Waiting::health_answer) {
    EXPECT_THAT(log, HasSubstr("[Warmup] Aborted (startup)"));
  } else {
    EXPECT_THAT(log, HasSubstr("[Warmup] Completed (startup)"));
  }
}

INSTANTIATE_TEST_SUITE_P(AppControllerWarmup, StopDuringWarmup,
                         testing::Values(Waiting::idle_loop, Waiting::microphone, Waiting::health_answer),
                         [](const testing::TestParamInfo<Waiting>& info) {
                           switch (info.param) {
                             case Waiting::idle_loop: return "IdleLoop";
                             case Waiting::microphone: return "Microphone";
                             default: return "HealthAnswer";
                           }
                         });

}  // namespace
