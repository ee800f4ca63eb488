// The message hub's frame: which messages reach a handler, where the
// answers go, and what is left when a handler fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/captured_output.h"
#include "tests/app/hub_test.h"

namespace {

using json = nlohmann::json;
using testing::HasSubstr;

class MessageHubTest : public ondrix::test::HubTest {};

TEST_F(MessageHubTest, MalformedMessagesDoNothingAndTheNextIsStillHandled) {
  start();
  auto& c = controller();
  const std::vector<json> malformed = {
      json::array({{{"type", "SET_PAUSED"}, {"payload", {{"paused", true}}}}}),
      json("SET_PAUSED"),
      {{"type", 21}, {"payload", {{"paused", true}}}},
      {{"type", "set_paused"}, {"payload", {{"paused", true}}}},
      {{"type", "SET_PAUSED "}, {"payload", {{"paused", true}}}},
      {{"type", ""}, {"payload", {{"paused", true}}}},
      {{"payload", {{"paused", true}}}},
  };
  for (const auto& message : malformed) {
    ASSERT_TRUE(settings_page().post(message));
    // The frame itself holds to the same rule as the page bridge in front.
    on_main_loop([&] { c.handle_message(message, false); });
  }
  settle();
  EXPECT_TRUE(settings_page().received().empty());
  EXPECT_TRUE(overlay_page().received().empty());
  EXPECT_FALSE(c.runtime_paused);

  settings_page().send({{"type", "SET_PAUSED"}, {"payload", {{"paused", true}}}});
  EXPECT_TRUE(c.runtime_paused);
  EXPECT_EQ(broadcast_payload("SET_PAUSED_OK"), json({{"paused", true}}));
}

TEST_F(MessageHubTest, RequestsAreAnsweredInTheSendingViewAndSettingsChangesInBoth) {
  start();
  // The answer has no payload member at all.
  const std::vector<json> cancelled = {{{"type", "CAPTURE_CANCELLED"}}};
  EXPECT_EQ(overlay_page().send({{"type", "CANCEL_HOTKEY_CAPTURE"}}), cancelled);
  EXPECT_TRUE(settings_page().received().empty());
  EXPECT_EQ(settings_page().send({{"type", "CANCEL_HOTKEY_CAPTURE"}}), cancelled);
  EXPECT_EQ(overlay_page().received().size(), 1u);

  mark();
  // Two messages handled back to back are answered in handling order, on
  // both pages.
  ASSERT_TRUE(overlay_page().post({{"type", "SET_STREAMING_TTS"}, {"payload", {{"enabled", false}}}}));
  ASSERT_TRUE(overlay_page().post({{"type", "SET_SPEED_PRESET"}, {"payload", "fast"}}));
  settle();
  const std::vector<std::string> expected = {"SET_STREAMING_TTS_OK", "SET_SPEED_OK"};
  EXPECT_EQ(settings_page().types(), expected);
  EXPECT_EQ(overlay_page().types(), expected);
  // A payload that is not an object reads as if every field were absent.
  EXPECT_EQ(broadcast_payload("SET_SPEED_OK"), json({{"preset", "standard"}}));
}

// What a handler did and posted before it failed stands; the failure is
// logged, nothing more is sent, and the view's next message is answered,
// also when the failed handler had meant to answer later.
TEST_F(MessageHubTest, AHandlerThatThrowsKeepsWhatItDidAndTheNextMessageIsAnswered) {
  start();
  auto& c = controller();
  ondrix::test::CapturedOutput captured;
  for (const bool deferred : {false, true}) {
    on_main_loop([&] {
      zunt::mac::HubMessage message;
      message.type = "SET_BEHAVIOR";
      c.run_hub_handler(message, [&](zunt::mac::HubMessage& m) {
        c.reply(m, {{"type", "BEFORE_THE_FAILURE"}});
        c.settings_store.set("behavior.voice_to_text.insertMode", deferred ? "paste" : "type");
        c.settings_store.save();
        if (deferred) c.defer_replies(m);
        throw std::runtime_error("disk unplugged");
      });
    });
    settle();
  }
  const std::string log = captured.stop();
  EXPECT_THAT(log, HasSubstr("[AppController] SET_BEHAVIOR failed: disk unplugged\n"));
  EXPECT_EQ(settings_page().types(), (std::vector<std::string>{"BEFORE_THE_FAILURE", "BEFORE_THE_FAILURE"}));
  EXPECT_EQ(saved("/behavior/voice_to_text/insertMode"), "paste");

  EXPECT_EQ(ondrix::test::types_of(settings_page().send({{"type", "SET_HOTKEYS_DISABLED"}})),
            std::vector<std::string>{"SET_HOTKEYS_DISABLED_OK"});
}

}  // namespace
