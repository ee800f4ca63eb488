// The voice command's threads against each other: the audio thread filling
// the recording and sending levels, the main thread's second press, the
// monitor stopping the microphone, and an upload still on its way while
// the next utterance records.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/features/select_command_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class SelectCommandConcurrency : public ondrix::test::SelectCommandTest {};

TEST_F(SelectCommandConcurrency, PressesRecordingsAndSlowUploadsOverlap) {
  constexpr int kUtterances = 3;
  // Every upload takes a while, so that each one is still out while the
  // next utterance records; nothing is recognised in a tone.
  ASSERT_TRUE(backend_.script("POST", ondrix::test::AccountsPeer::kTranscribePath,
                              json{{"delay_ms", 300}, {"pass", true}}));
  editor_showing("The build is green. Tests pass.");
  microphone().play(MicrophoneSource::tone(440, 0.3, 1s));

  std::atomic<bool> watching{true};
  std::atomic<int> seen_recording{0};
  std::thread watcher([&] {
    while (watching) seen_recording += select_.is_recording() ? 1 : 0;
  });

  for (int i = 0; i < kUtterances; ++i) {
    const uint64_t heard = microphone().frames_delivered();
    press();
    // Part of the tone is in (each recording hears it from its start),
    // then the second press ends it while the audio still flows.
    ASSERT_TRUE(microphone().wait_for_frames_delivered(heard + 24000, 10s));
    press();
    ASSERT_TRUE(ondrix::test::run_main_until([&] { return !select_.is_recording(); }, 10s));
  }
  ASSERT_TRUE(wait_for_outcome(kUtterances));
  watching = false;
  watcher.join();

  EXPECT_GT(seen_recording.load(), 0);
  for (const json& done : outcomes()) {
    EXPECT_EQ(done["action"], "select_command");
    EXPECT_EQ(done["reason_code"], "empty_transcript");
  }
  EXPECT_EQ(backend_.transcriptions().size(), static_cast<std::size_t>(kUtterances));
  EXPECT_EQ(microphone().open_input_count(), 0u);
  EXPECT_FALSE(select_payloads("OVERLAY_AUDIO_LEVEL").empty());
}

}  // namespace
