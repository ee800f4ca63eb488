// The stream's threads together against the realtime stand-in: the io
// queue sending live audio, the receive loop taking frames the service
// pushes, commits asked from two threads while the auto-commit timer runs,
// the final wait, and the idle monitor pinging between dictations of one
// kept session.

#include <gtest/gtest.h>

#include <thread>

#include "tests/features/realtime_stream_fixture.h"

namespace {

using json = nlohmann::json;
using os::virtual_desktop::MicrophoneSource;

class RealtimeStreamConcurrency : public ondrix::test::RealtimeDictationTest {};

TEST_F(RealtimeStreamConcurrency, StreamThreadsShareOneSessionAcrossDictations) {
  auto& dictation = make_streaming_feature();
  microphone().play(MicrophoneSource::tone(440, 0.2, std::chrono::seconds(120)));
  json partials = json::array();
  for (int i = 1; i <= 20; ++i) {
    partials.push_back({{"text", json{{"message_type", "partial_transcript"}, {"text", "word " + std::to_string(i)}}.dump()}});
  }
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE("dictation " + std::to_string(round));
    const std::size_t heard = realtime.audio().size();
    ASSERT_TRUE(dictation.start());
    ASSERT_TRUE(realtime.wait_for_audio(heard + 3200));
    ASSERT_TRUE(realtime.push(partials));
    std::thread committer([&] {
      for (int i = 0; i < 5; ++i) (void)dictation.commit_stream_for_testing(false);
    });
    (void)dictation.commit_stream_for_testing(true);
    (void)dictation.finalize_stream_for_testing(1000);
    committer.join();
    EXPECT_EQ(dictation.stream_error_for_testing(), "");
    ASSERT_TRUE(dictation.stop());
    finish_background_work();
    ASSERT_TRUE(realtime.wait_for_frames(round, "ping"));
  }
  EXPECT_EQ(realtime.handshakes().size(), 1u);
  EXPECT_GE(messages().payloads("OVERLAY_TRANSCRIPT").size(), 1u);
}

}  // namespace
