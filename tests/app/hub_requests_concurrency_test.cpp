// Requests of the hub that wait on the network run on workers while the
// pages go on sending and the user presses hotkeys: every answer arrives,
// in the order of each page's messages.

#include <gtest/gtest.h>

#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;
using Types = std::vector<std::string>;

class HubRequestsConcurrency : public ondrix::test::SignedInControllerTest {};

TEST_F(HubRequestsConcurrency, WorkerAnswersKeepEachViewsOrderBesideHotkeys) {
  start_signed_in(true, {{"hotkeys", {{"speak", "F4"}}}});
  ASSERT_TRUE(peer().script("GET", "/health", {{"delay_ms", 30}, {"pass", true}}));
  ASSERT_TRUE(peer().script("POST", "/v1/feedback", {{"delay_ms", 10}, {"pass", true}}));
  constexpr int kRounds = 5;
  Types settings_expected;
  Types overlay_expected;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(settings_page().post({{"type", "TEST_CONNECTIVITY"}}));
    ASSERT_TRUE(overlay_page().post({{"type", "SUBMIT_FEEDBACK"}, {"payload", {{"message", "m"}}}}));
    ASSERT_TRUE(settings_page().post({{"type", "TEST_HOTKEY"}}));
    ASSERT_TRUE(overlay_page().post({{"type", "GET_TIMINGS"}}));
    ASSERT_TRUE(settings_page().post({{"type", "GET_VOICE_MESSAGES"}}));
    settings_expected.insert(settings_expected.end(), {"CONNECTIVITY_RESULT", "TEST_HOTKEY_RESULT", "VOICE_MESSAGES_LIST"});
    overlay_expected.insert(overlay_expected.end(), {"SUBMIT_FEEDBACK_OK", "TIMINGS"});
    keyboard().tap("F4");
  }
  ASSERT_TRUE(run_until([&] {
    return settings_page().received("VOICE_MESSAGES_LIST").size() == kRounds &&
           overlay_page().received("TIMINGS").size() == kRounds;
  }));
  EXPECT_EQ(replies_of(settings_page()), settings_expected);
  EXPECT_EQ(replies_of(overlay_page()), overlay_expected);
  EXPECT_TRUE(run_until([&] { return speech_outcomes() == kRounds; }));
}

}  // namespace
