// The stop worker against what may happen beside it: a new start from
// another thread while it commits, waits or places its text, and the
// feature's destruction while it still works.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/features/dictation_stop_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class DictationStopConcurrency : public ondrix::test::DictationStopTest {};

TEST_F(DictationStopConcurrency, StopsRaceNewStartsFromAnotherThread) {
  launch_in_front("TextEdit", kEditorText);
  // Toggled: no stop is too short, each has a worker.
  auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  microphone().play(MicrophoneSource::tone(440, 0.2, 120s));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (!dictation.is_recording()) {
      ASSERT_TRUE(dictation.start());
    }
    ASSERT_TRUE(microphone().wait_for_frames_delivered(microphone().frames_delivered() + 9600, 10s));
    std::atomic<bool> pressed_again{false};
    // The next press comes while this stop commits and waits for its text.
    std::thread person([&] {
      EXPECT_TRUE(dictation.stop());
      (void)dictation.start();
      pressed_again = true;
    });
    // The main thread serves the output of whichever stop reaches it.
    ASSERT_TRUE(serve_until([&] { return pressed_again.load(); }));
    person.join();
  }
  dictation.stop();
  ASSERT_TRUE(serve_until([&] {
    const auto states = messages().recording_states();
    return !states.empty() && states.back() == "idle";
  }));
  finish_background_work();
  EXPECT_FALSE(dictation.is_recording());
  EXPECT_TRUE(microphone().wait_for_closed_inputs(microphone().input_sessions().size(), 10s));
  EXPECT_EQ(microphone().open_input_count(), 0u);
}

TEST_F(DictationStopConcurrency, FeatureGoesWhileItsStopWorkerStillWorks) {
  launch_in_front("TextEdit", kEditorText);
  microphone().play(MicrophoneSource::tone(440, 0.2, 120s));
  // Gone at once, while the final text is held back, and during the pause
  // after the error (nothing was recognised).
  const std::vector<std::function<void()>> moments = {
      [] {},
      [this] { ASSERT_TRUE(realtime.wait_for_messages(1, "commit")); },
      [this] { ASSERT_TRUE(messages().wait_for_state("error")); },
  };
  for (std::size_t i = 0; i < moments.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(realtime.reset());
    ASSERT_TRUE(realtime.script_commits(json::array({{{"delay_ms", 300}}})));
    auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
    ASSERT_TRUE(dictation.start());
    ASSERT_TRUE(realtime.wait_for_audio(3200));
    ASSERT_TRUE(dictation.stop());
    moments[i]();
    destroy_feature();
    EXPECT_EQ(microphone().open_input_count(), 0u);
  }
}

}  // namespace
