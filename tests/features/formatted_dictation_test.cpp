// A whole dictation with the language model in reach: spoken into the
// virtual microphone, recognised by the realtime stand-in, formatted through
// the backend's proxy for the application in front, and pasted there.

#include <gtest/gtest.h>

#include <string>

#include "common/chat_model_commands.h"
#include "common/main_loop_steps.h"
#include "tests/features/realtime_stream_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class FormattedDictation : public ondrix::test::RealtimeDictationTest {
 protected:
  // Dictates `phrase` into a fresh text field of the application described,
  // in front; the text the field ends up with.
  std::string dictate_into(const os::virtual_desktop::AppDescription& description, const std::string& phrase) {
    auto& apps = desk().applications();
    auto app = apps.launch(description);
    apps.bring_to_front(app);
    app.focus_text_field("", {0, 0});
    auto& dictation = make_streaming_feature(
        {{"backend", {{"commandsUrl", backend.base_url()}}},
         {"behavior",
          {{"voice_to_text",
            {{"style", "casual"},
             {"insertMode", "paste"},
             {"snippets", json::array({{{"trigger", "send the report tomorrow"}, {"output", "Report due Friday."}}})}}}}}});
    microphone().play(spoken(phrase));
    EXPECT_TRUE(dictation.start());
    EXPECT_TRUE(microphone().wait_until_played(10s));
    EXPECT_TRUE(dictation.stop());
    EXPECT_TRUE(ondrix::test::run_main_until([&] { return !app.text().empty(); }, 20s));
    finish_background_work();
    return app.text();
  }
};

TEST_F(FormattedDictation, AnEmailIsFormattedWithTheEmailSectionAndTheChosenStyle) {
  const std::string pasted = dictate_into({.name = "Mail", .bundle_id = "com.apple.mail"}, "dear team, the build is green");
  const auto answers = backend.model_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["section"], "email");
  EXPECT_EQ(answers[0]["style"], "casual");
  const std::string raw = answers[0]["raw"];
  EXPECT_EQ(pasted, ondrix::test::model_reply("email", "casual", raw));
  EXPECT_NE(raw.find("build is green"), std::string::npos) << raw;
  const auto requests = backend.requests(ondrix::test::AccountsPeer::kProxyPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
}

TEST_F(FormattedDictation, AChatMessageKeepsItsSnippetThroughTheModel) {
  const std::string pasted =
      dictate_into({.name = "Slack", .bundle_id = "com.tinyspeck.slackmacgap"}, "the build is green send the report tomorrow");
  const auto answers = backend.model_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["section"], "chat");
  const std::string raw = answers[0]["raw"];
  // The model saw the token, never the phrase; the paste has the output.
  const std::size_t token = raw.find("ZNT_SNIP_000001_TOKEN");
  ASSERT_NE(token, std::string::npos) << raw;
  EXPECT_EQ(raw.find("report"), std::string::npos) << raw;
  std::string restored = raw;
  restored.replace(token, std::string("ZNT_SNIP_000001_TOKEN").size(), "Report due Friday.");
  EXPECT_EQ(pasted, ondrix::test::model_reply("chat", "casual", restored));
}

}  // namespace
