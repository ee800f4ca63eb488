// Warm-ups: one request to the backend's health path and a moment of open
// microphone, at start and after long idleness; the user, dictation and
// shut-down come first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;

class AppControllerWarmup : public ondrix::test::SignedInControllerTest {
 protected:
  static os::virtual_desktop::MicrophoneDevice& microphone() { return desk().microphone(); }

  // A controller whose tick keeps the main loop looking at its flags often.
  zunt::mac::AppController& make_watched_controller() {
    write_signed_in_settings(true);
    auto& c = make_controller();
    c.timings.tick_interval = 10ms;
    return c;
  }

  // The health requests of the controller's own warm-ups. The dictation
  // warms the same path up for itself, asking for JSON.
  std::vector<nlohmann::json> controller_health_requests() {
    std::vector<nlohmann::json> own;
    for (const auto& request : peer().requests("/health")) {
      if (request["headers"].value("Accept", "") != "application/json") own.push_back(request);
    }
    return own;
  }

  // Runs the main loop until the start-up warm-up has come to an end by
  // itself (it has reached the health path by then).
  bool wait_for_warmup_end() {
    auto& c = controller();
    return peer().wait_for_requests(1, "/health") &&
           run_until([&] { return !c.warmup_in_progress; }, 10s);
  }
};

TEST_F(AppControllerWarmup, StartUpAsksTheHealthPathOnceAndOpensTheMicrophoneForAMoment) {
  write_signed_in_settings(true);
  make_controller();
  ondrix::test::CapturedOutput captured;
  start();
  ASSERT_TRUE(microphone().wait_for_closed_inputs(1, 10s));
  stop_controller();
  const std::string log = captured.stop();

  const auto health = controller_health_requests();
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0]["method"], "GET");
  const auto inputs = microphone().input_sessions();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].tap_buffer_frames, 512u);
  EXPECT_FALSE(inputs[0].open);
  const auto starting = log.find("[Warmup] Starting (startup)");
  ASSERT_NE(starting, std::string::npos) << log;
  EXPECT_NE(log.find("[Warmup] Completed (startup)", starting), std::string::npos) << log;
}

TEST_F(AppControllerWarmup, WithoutAnInputDeviceTheWarmUpStillCompletes) {
  microphone().set_input_device_present(false);
  make_watched_controller();
  ondrix::test::CapturedOutput captured;
  start();
  ASSERT_TRUE(wait_for_warmup_end());
  stop_controller();
  const std::string log = captured.stop();
  EXPECT_THAT(log, HasSubstr("[Warmup] Completed (startup)"));
  EXPECT_TRUE(microphone().input_sessions().empty());
}

enum class Interruption { user_activity, dictation, shut_down };

class WarmupStepsAside : public AppControllerWarmup, public testing::WithParamInterface<Interruption> {};

// The health request hangs until its own time-out; whatever happens
// meanwhile decides whether the microphone is opened.
TEST_P(WarmupStepsAside, WhenTheUserDictationOrShutDownComesDuringTheHealthRequest) {
  ASSERT_TRUE(peer().script("GET", "/health", {{"stall", "before_headers"}}));
  auto& c = make_watched_controller();
  ondrix::test::CapturedOutput captured;
  start();
  ASSERT_TRUE(peer().wait_for_requests(1, "/health"));
  switch (GetParam()) {
    case Interruption::user_activity: c.mark_user_activity_for_testing(); break;
    case Interruption::dictation: c.recording_state_active = true; break;
    case Interruption::shut_down: break;
  }
  // The health request's own time-out ends the wait, unless stop comes first.
  if (GetParam() != Interruption::shut_down) {
    ASSERT_TRUE(wait_for_warmup_end());
  }
  stop_controller();
  const std::string log = captured.stop();
  EXPECT_THAT(log, HasSubstr("[Warmup] Aborted (startup)"));
  EXPECT_THAT(log, testing::Not(HasSubstr("[Warmup] Completed")));
  EXPECT_TRUE(microphone().input_sessions().empty());
  EXPECT_FALSE(c.warmup_in_progress);
}

INSTANTIATE_TEST_SUITE_P(AppControllerWarmup, WarmupStepsAside,
                         testing::Values(Interruption::user_activity, Interruption::dictation,
                                         Interruption::shut_down),
                         [](const testing::TestParamInfo<Interruption>& info) {
                           switch (info.param) {
                             case Interruption::user_activity: return "UserActivity";
                             case Interruption::dictation: return "Dictation";
                             default: return "ShutDown";
                           }
                         });

TEST_F(AppControllerWarmup, AWarmUpAskedForWhileOneRunsIsDropped) {
  write_signed_in_settings(true);
  auto& c = make_controller();
  start();
  ASSERT_TRUE(microphone().wait_for_closed_inputs(1, 10s));
  // The start-up warm-up lowers its flag only after the microphone closed.
  ASSERT_TRUE(wait_for_warmup_end());
  c.warmup_in_progress = true;  // as while another one runs
  ondrix::test::CapturedOutput captured;
  c.run_cold_start_warmups("idle");
  const std::string log = captured.stop();
  EXPECT_THAT(log, testing::Not(HasSubstr("(idle)")));
  EXPECT_EQ(controller_health_requests().size(), 1u);
  c.warmup_in_progress = false;
}

// With the idle period and threshold shortened, the idle loop warms up only
// once the user has been idle that long, and never twice within it.
TEST_F(AppControllerWarmup, TheIdleLoopWarmsUpAfterTheIdleThresholdAndNotMoreOftenThanThat) {
  constexpr auto kThreshold = 150ms;
  write_signed_in_settings(true);
  auto& c = make_controller();
  c.timings.idle_period = 10ms;
  c.timings.idle_threshold_ms = kThreshold.count();
  const auto before_start = std::chrono::steady_clock::now();
  ondrix::test::CapturedOutput captured;
  start();
  const bool idle_warmups = microphone().wait_for_closed_inputs(3, 20s);
  stop_controller();
  const std::string log = captured.stop();
  ASSERT_TRUE(idle_warmups);

  EXPECT_THAT(log, HasSubstr("[Warmup] Completed (idle)"));
  const auto inputs = microphone().input_sessions();
  ASSERT_GE(inputs.size(), 3u);
  // The first is the start-up warm-up; start counts as user activity.
  EXPECT_GE(inputs[1].opened_at - before_start, kThreshold);
  for (std::size_t i = 2; i < inputs.size(); ++i) EXPECT_GE(inputs[i].opened_at - inputs[i - 1].opened_at, kThreshold);
  EXPECT_EQ(controller_health_requests().size(), inputs.size());
}

}  // namespace
