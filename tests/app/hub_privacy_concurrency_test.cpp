// Privacy syncs on their worker while the pages go on sending messages and
// the user presses hotkeys: answers in message order, the service hears the
// choices in the order they were made.

#include <gtest/gtest.h>

#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;
using Types = std::vector<std::string>;

// Checks that privacy syncs, each held 40 ms by the peer, run one after another on their worker
// while the settings page keeps posting behaviour and hotkey messages and F4 is tapped once per
// round. Each of the five rounds posts a privacy choice, a behaviour round number and a hotkeys
// switch, whose replies must arrive in exactly that order. Every F4 tap must give one speech
// outcome, the peer must receive the no_storage values in the order they were chosen, and the
// behaviour store must end on the last round number, 4.
constexpr const char* kPrivacyPath = "/v1/profile/privacy";

class HubPrivacyConcurrency : public ondrix::test::SignedInControllerTest {};

TEST_F(HubPrivacyConcurrency, SyncsRunInTurnWhileLaterMessagesAreHandled) {
  auto& c = start_signed_in(true, {{"hotkeys", {{"speak", "F4"}}}});
  ASSERT_TRUE(peer().script("POST", kPrivacyPath, {{"delay_ms", 40}, {"pass", true}}));
  const std::vector<bool> choices = {true, false, true, false, true};
  Types expected;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    ASSERT_TRUE(settings_page().post({{"type", "SET_PRIVACY_SETTINGS"}, {"payload", {{"noStorage", choices[i]}}}}));
    ASSERT_TRUE(settings_page().post(
        {{"type", "SET_BEHAVIOR"},
         {"payload", {{"feature", "quick_summarize"}, {"settings", {{"round", static_cast<int>(i)}}}}}}));
    ASSERT_TRUE(settings_page().post({{"type", "SET_HOTKEYS_DISABLED"}, {"payload", {{"disabled", false}}}}));
    expected.insert(expected.end(), {"SET_PRIVACY_SETTINGS_OK", "SET_BEHAVIOR_OK", "SET_HOTKEYS_DISABLED_OK"});
    keyboard().tap("F4");
  }
  ASSERT_TRUE(wait_for_both("SET_HOTKEYS_DISABLED_OK", choices.size()));
  EXPECT_EQ(replies_of(settings_page()), expected);
  EXPECT_TRUE(run_until([&] { return speech_outcomes() == choices.size(); }));

  std::vector<bool> heard;
  for (const auto& request : peer().requests(kPrivacyPath)) {
    heard.push_back(json::parse(request.value("body", "{}")).value("no_storage", false));
  }
  EXPECT_EQ(heard, choices);
  EXPECT_EQ(c.settings_store.get_int("behavior.quick_summarize.round", -1), static_cast<int>(choices.size()) - 1);
}

}  // namespace
