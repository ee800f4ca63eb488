// Starts and stops from several threads while the microphone delivers audio,
// the meter reports, and the connect steps of earlier starts fail on their
// own threads: every recording ends released, and the last word is "idle".

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/stalled_port.h"
#include "os/virtual/microphone_source.h"
#include "tests/features/dictation_fixture.h"

namespace {

using namespace std::chrono_literals;
using os::virtual_desktop::MicrophoneSource;

class DictationConcurrency : public ondrix::test::DictationTest {};

TEST_F(DictationConcurrency, StartsAndStopsFromManyThreadsLeaveNothingRunning) {
  // The backend refuses: every connect fails on its own thread and tears
  // its start down, racing the stops below.
  auto& dictation = make_feature(refusing_backend());
  microphone().play(MicrophoneSource::tone(440, 0.3, 60s));
  std::atomic<int> started{0};
  std::vector<std::thread> people;
  for (int t = 0; t < 3; ++t) {
    people.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        switch ((i + t) % 3) {
          case 0: started += dictation.start() ? 1 : 0; break;
          case 1: dictation.stop(); break;
          default: started += dictation.toggle_unlimited() && dictation.is_recording() ? 1 : 0; break;
        }
        (void)dictation.is_recording();
        (void)dictation.pre_session_audio_bytes_pending();
      }
    });
  }
  for (auto& person : people) person.join();
  dictation.stop();
  ASSERT_TRUE(messages().wait_for_state("idle"));
  EXPECT_GT(started.load(), 0);
  EXPECT_FALSE(dictation.is_recording());
  EXPECT_TRUE(microphone().wait_for_closed_inputs(microphone().input_sessions().size(), 10s));
  EXPECT_EQ(microphone().open_input_count(), 0u);
}

TEST_F(DictationConcurrency, MeteringRunsWhileTheCaptureFeedsItAndStopsWithTheRecording) {
  ondrix::test::StalledPort backend;
  auto& dictation = make_feature(backend.url());
  microphone().play(MicrophoneSource::tone(440, 0.3, 60s));
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(dictation.start());
    ASSERT_TRUE(microphone().wait_for_frames_delivered(microphone().frames_delivered() + 4800, 10s));
    ASSERT_TRUE(dictation.stop());
  }
  const auto levels = messages().payloads("OVERLAY_AUDIO_LEVEL");
  EXPECT_GE(levels.size(), 10u);
  EXPECT_EQ(levels.back()["level"], 0.0);
  EXPECT_EQ(microphone().open_input_count(), 0u);
}

}  // namespace
