// What the realtime service sends that the dictation must not take at face
// value: a backlog of partial transcripts queued ahead of the answer to the
// stop's commit, and a transcript larger than any speech.

#include <gtest/gtest.h>

#include "tests/features/dictation_stop_fixture.h"

namespace {

using json = nlohmann::json;

class StreamBacklogTest : public ondrix::test::DictationStopTest {
 protected:
  std::string newest_history_text() {
    const auto history = feature().get_history();
    return history.empty() ? std::string() : history.front().full_text;
  }
};

TEST_F(StreamBacklogTest, CommittedTextBehindABurstOfPartialsIsPasted) {
  // The stop's commit is answered only after 20,000 partial transcripts,
  // each of which the overlay could show.
  ASSERT_TRUE(realtime.script_commits(json::array({{{"partial_burst", 20000}}})));
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));
  ASSERT_TRUE(serve_until_results(1));

  EXPECT_EQ(results()[0]["reason_code"], "ok") << results()[0].dump();
  EXPECT_EQ(editor.text(), "Dear team, the build is green.");
  EXPECT_EQ(newest_history_text(), "the build is green.");
  const auto live = overlay_texts();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.back(), "the build is green.") << "the overlay ends on the words pasted";
}

TEST_F(StreamBacklogTest, ATranscriptLargerThanSpeechEndsTheStreamWithTheWordsHeardBeforeItKept) {
  // Ten megabytes in answer to the stop's commit.
  ASSERT_TRUE(realtime.script_commits(json::array({{{"text_bytes", 10'000'000}}})));
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green"), [this] {
    // Words heard before the stop.
    ASSERT_TRUE(messages().wait_for([](const std::vector<json>& all) {
      for (const auto& m : all) {
        if (m["type"] == "OVERLAY_TRANSCRIPT" && !m["payload"].value("text", "").empty()) return true;
      }
      return false;
    }));
  }));
  ASSERT_TRUE(serve_until_results(1));

  const json result = results()[0];
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["reason_code"], "stream_failed");
  EXPECT_NE(result.value("error_code", "").find("message_too_large"), std::string::npos) << result.dump();
  EXPECT_EQ(result["partial"], true);
  serve_until([] { return !loop().has_ready_work_for_testing(); });
  EXPECT_EQ(editor.text(), kEditorText) << "nothing pasted";
  const std::string kept = newest_history_text();
  EXPECT_NE(kept.find("build"), std::string::npos) << kept.substr(0, 200);
  EXPECT_LT(kept.size(), 100u);
  EXPECT_EQ(pasteboard_text(), kept) << "the words wait on the pasteboard";
}

}  // namespace
