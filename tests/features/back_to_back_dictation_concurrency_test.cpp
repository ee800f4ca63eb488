// Presses that follow each other faster than the recogniser answers: each
// start comes while the older stop still waits for its final commit's
// answer on its own session, from another thread than the main one, which
// places the texts.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/virtual/microphone_source.h"

#include "tests/features/dictation_stop_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class BackToBackDictationConcurrency : public ondrix::test::DictationStopTest {};

TEST_F(BackToBackDictationConcurrency, StartsWhileOlderCommitsAreOutstandingLoseNoText) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  ASSERT_TRUE(realtime.configure({{"commit_delay_ms", 300}}));
  // Toggled: no stop is too short, each has a worker.
  auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  constexpr int kRounds = 4;
  const std::size_t history_before = dictation.get_history().size();
  const MicrophoneSource speech = spoken("the build is green");
  std::atomic<bool> done{false};
  // The person presses again right after each release, while that stop's
  // commit is unanswered; the main thread places the texts meanwhile.
  std::thread person([&] {
    for (int round = 0; round < kRounds; ++round) {
      microphone().play(speech);
      if (round == 0) {
        EXPECT_TRUE(dictation.start());
      }
      EXPECT_TRUE(microphone().wait_until_played(kBound));
      EXPECT_TRUE(dictation.stop());
      if (round + 1 < kRounds) {
        EXPECT_TRUE(dictation.start());
      }
    }
    done = true;
  });
  // Served without a break until the last dictation's result, as the
  // program's main loop never pauses either. Texts are placed oldest first,
  // so every older one is in the editor by then.
  const bool finished = serve_until([&] { return done.load() && !results().empty(); });
  person.join();
  ASSERT_TRUE(finished);
  finish_background_work();
  serve_until([] { return !loop().has_ready_work_for_testing(); });

  std::string expected = kEditorText;
  const auto history = feature().get_history();
  ASSERT_EQ(history.size(), history_before + kRounds);
  for (int i = kRounds - 1; i >= 0; --i) expected += history[static_cast<std::size_t>(i)].full_text;
  EXPECT_EQ(editor.text(), expected);
  EXPECT_EQ(results().size(), 1u) << "only the last dictation ends with the views to itself";
  EXPECT_FALSE(dictation.is_recording());
  EXPECT_TRUE(microphone().wait_for_closed_inputs(microphone().input_sessions().size(), 10s));
  EXPECT_TRUE(dictation.upload_queue_for_testing().wait_until_empty(10s));
  EXPECT_EQ(backend.reports().size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
