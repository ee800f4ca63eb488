// The dictation history as the settings page asks for it, and what the
// local data reset leaves of it.

#include <gtest/gtest.h>

#include <string>

#include "tests/app/controller_test.h"

namespace {

using json = nlohmann::json;

class RecordingHistoryMessagesTest : public ondrix::test::ControllerTest {
 protected:
  json recordings() {
    const auto answers = settings_page().send({{"type", "GET_RECORDING_HISTORY"}});
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return json();
    EXPECT_EQ(answers.front()["type"], "RECORDING_HISTORY");
    return answers.front()["payload"]["recordings"];
  }
  void dictate(const std::string& text, int duration_ms) {
    controller().voice_to_text_feature.push_history(text, duration_ms);
  }
};

TEST_F(RecordingHistoryMessagesTest, ThePageGetsEachDictationWithItsDurationTextNewestFirst) {
  start();
  EXPECT_EQ(recordings(), json::array());

  dictate(std::string(60, 'a'), 61999);
  dictate("negative", -5);
  const json list = recordings();
  ASSERT_EQ(list.size(), 2u);
  const auto history = controller().voice_to_text_feature.get_history();
  EXPECT_EQ(list[0], json({{"id", history[0].id},
                           {"preview", "negative"},
                           {"duration", "0:00"},
                           {"durationMs", -5},
                           {"timestamp", history[0].timestamp},
                           {"fullText", "negative"}}));
  EXPECT_EQ(list[1]["duration"], "1:01");
  EXPECT_EQ(list[1]["durationMs"], 61999);
  EXPECT_EQ(list[1]["preview"], std::string(50, 'a') + "...");
}

// Signed out before and after: the account does not change, and the list
// must still go, and not come back with the next dictation.
TEST_F(RecordingHistoryMessagesTest, TheLocalDataResetForgetsTheHistory) {
  start();
  dictate("private", 1000);
  ASSERT_EQ(recordings().size(), 1u);

  settings_page().send({{"type", "RESET_LOCAL_APP_DATA"}});
  EXPECT_EQ(recordings(), json::array());
  dictate("after the reset", 1000);
  const json list = recordings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["fullText"], "after the reset");
  EXPECT_EQ(json::parse(ondrix::test::read_text(zunt_folder() / "recording_history_anonymous.json")).size(), 1u);
}

}  // namespace
