// A spoken summary of the selection against the commands and synthesis
// stand-ins: the summary spoken by the speak feature, the events the views see, the
// usage report, and a summary nobody will hear reported as such.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/synthesis_stand_in.h"
#include "features/commands/quick_summarize_feature.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "tests/features/command_execute_fixture.h"

namespace {

using json = nlohmann::json;
using Names = std::vector<std::string>;

// Eleven words in four sentences, so every run that reaches the model with this text is expected
// to report 11 as words_used, and the spoken summary must start with its first sentence.
constexpr const char* kArticle = "The build is green. Tests pass. Ship it today. Then rest.";

// Builds a speak feature and a summarize feature on the fixture's shared settings, entitlements,
// http and selection. The summary speaks only through speech_.speak_text, so whatever that call
// returns decides the outcome the views are told.
class QuickSummarize : public ondrix::test::CommandExecuteTest {
 protected:
  void SetUp() override {
    CommandExecuteTest::SetUp();
    settings_.set("behavior.quick_summarize.summaryLength", "short");
    settings_.set("backend.ttsUrl", backend_.base_url());
    ASSERT_TRUE(synthesis_.ok());
    // Events are kept under mutex_ because the summary may post them from a thread other than the
    // test's, while names() and completion() read them.
    summary_.set_message_callback([this](const json& message) {
      std::lock_guard<std::mutex> guard(mutex_);
      summary_events_.push_back(message);
    });
  }
  void summarize() {
    on_worker([&] { summary_.start(); });
  }
  // OVERLAY_STATE events are named with their payload state, for example "OVERLAY_STATE:success".
  // That lets one list comparison check both the order of events and how the run ended.
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> found;
    for (const json& event : summary_events_) {
      const std::string type = event["type"];
      found.push_back(type == "OVERLAY_STATE" ? type + ":" + event["payload"]["state"].get<std::string>() : type);
    }
    return found;
  }
  // Returns the payload of the first ACTION_COMPLETE, or JSON null when none arrived. Indexing
  // that null with a key gives null rather than throwing, so a missing completion only fails the
  // check.
  json completion() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const json& event : summary_events_) {
      if (event["type"] == "ACTION_COMPLETE") return event["payload"];
    }
    return nullptr;
  }

  // What the speech of a summary was: the stand-in hears its text and
  // answers with 10 ms of audio, so that the speech ends at once.
  std::string spoken_text() {
    // Without a finished synthesis call the text is empty, so the prefix check in the test fails
    // instead of indexing an empty call list.
    if (!synthesis_.peer().wait_for_calls(1, true)) return {};
    return synthesis_.peer().calls()[0]["text"];
  }
  // One chunk of 640 base64 'A' characters, which decode to 480 zero bytes of silence.
  static json short_speech() { return {{"chunks", json::array({{{"data_base64", std::string(640, 'A')}}})}}; }

  ondrix::test::SynthesisStandIn synthesis_;
  zunt::mac::TextToSpeechFeature speech_{settings_, entitlements_, http_, selection_};
  // Declared after speech_, so speech_ already exists when this lambda can first call it, and it
  // is destroyed after summary_.
  zunt::mac::QuickSummarizeFeature summary_{settings_, entitlements_, http_, selection_, feature_,
                                            [this](const std::string& text) { return speech_.speak_text(text); }};
  std::mutex mutex_;
  std::vector<json> summary_events_;
};

TEST_F(QuickSummarize, TheSummaryOfTheSelectionIsHandedToSpeechAndReported) {
  auto reader = editor_showing(kArticle);
  ASSERT_TRUE(synthesis_.peer().script_calls(json::array({short_speech()})));
  summarize();
  const std::string spoken = spoken_text();
  // rfind at position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(spoken.rfind("The build is green.", 0), 0u) << spoken;  // its first sentences
  EXPECT_EQ(backend_.command_answers().back()["command"], "summarize");
  EXPECT_EQ(reader.text(), kArticle);  // nothing pasted
  EXPECT_EQ(names(), (Names{"OVERLAY_STATE:processing", "ACTION_COMPLETE", "OVERLAY_STATE:success"}));
  EXPECT_EQ(completion()["action"], "quick_summarize");
  EXPECT_EQ(completion()["message"], "Summarized");
  const json report = usage_reports(1)[0];
  EXPECT_EQ(report["command_name"], "quick_summarize");
  EXPECT_EQ(report["status"], "success");
  // The 11 words of kArticle, counted on the selection sent to the model.
  EXPECT_EQ(report["words_used"], 11);
}

TEST_F(QuickSummarize, ASummaryTheSpeakFeatureRefusesIsReportedAsSuch) {
  editor_showing(kArticle);
  // Another utterance is still playing.
  ASSERT_TRUE(synthesis_.peer().script_calls(json::array({{{"stall_after_chunks", 1}}})));
  ASSERT_TRUE(speech_.speak_text("Still reading this aloud."));
  ASSERT_TRUE(synthesis_.peer().wait_for_calls(1, false));
  summarize();
  // Cancelling lets the stalled call finish. Only one call is then recorded, which shows the
  // summary never reached synthesis.
  speech_.cancel();
  ASSERT_TRUE(synthesis_.peer().wait_for_calls(1, true));
  EXPECT_EQ(synthesis_.peer().calls().size(), 1u);
  EXPECT_EQ(names(), (Names{"OVERLAY_STATE:processing", "ACTION_COMPLETE", "OVERLAY_STATE:error"}));
  EXPECT_EQ(completion()["success"], false);
  EXPECT_EQ(completion()["reason_code"], "tts_unavailable");
  // The model did its work: that usage stands.
  EXPECT_EQ(usage_reports(1)[0]["status"], "success");
}

TEST_F(QuickSummarize, NoSelectionOrAFailedRunEndsInItsErrorWithoutSpeech) {
  struct Case {
    const char* name;
    std::string text;
    json faults;
    const char* message;
    const char* reason;
    int words;
  };
  // words is 11 where the selection reached the service, even when the service then fails, and 0
  // when nothing was selected.
  const Case cases[] = {
      {"no selection", "", json::array(), "Select text first", "selection_missing", 0},
      {"the service failing", kArticle, json::array({{{"status", 503}}, {{"status", 503}}}),
       "Command proxy failed (HTTP 503)", "command_failed", 11},
  };
  // Usage reports pile up across cases, so each pass waits for one more report and checks the
  // newest.
  std::size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(backend_.script_command_faults(c.faults));
    if (c.text.empty()) {
      desk().applications().bring_nothing_to_front();
    } else {
      editor_showing(c.text);
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      summary_events_.clear();
    }
    summarize();
    EXPECT_TRUE(synthesis_.peer().calls().empty());
    EXPECT_EQ(names(), (Names{"OVERLAY_STATE:processing", "ACTION_COMPLETE", "OVERLAY_STATE:error"}));
    EXPECT_EQ(completion()["message"], c.message);
    EXPECT_EQ(completion()["reason_code"], c.reason);
    const json report = usage_reports(++reports).back();
    EXPECT_EQ(report["status"], "error");
    EXPECT_EQ(report["words_used"], c.words);
  }
}

}  // namespace
