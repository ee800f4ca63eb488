// The stream's threads together against the realtime stand-in: the io
// queue sending live audio, the receive loop taking frames the service
// pushes, the stop worker's commit and final wait, and the idle monitor
// pinging between dictations of one kept session.

#include <gtest/gtest.h>

#include "tests/features/realtime_stream_fixture.h"

namespace {

using json = nlohmann::json;
using os::virtual_desktop::MicrophoneSource;

class RealtimeStreamConcurrency : public ondrix::test::RealtimeDictationTest {};

TEST_F(RealtimeStreamConcurrency, StreamThreadsShareOneSessionAcrossDictations) {
  // Toggled: a stop this soon after the start is never too short.
  auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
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
    // The stop's commit and final wait race the receive loop taking the
    // partials, while the io queue still sends.
    ASSERT_TRUE(realtime.push(partials));
    ASSERT_TRUE(dictation.stop());
    finish_background_work();
    EXPECT_EQ(dictation.stream_error_for_testing(), "");
    ASSERT_TRUE(realtime.wait_for_frames(round, "ping"));
  }
  EXPECT_EQ(realtime.handshakes().size(), 1u);
  EXPECT_GE(messages().payloads("OVERLAY_TRANSCRIPT").size(), 1u);
}

}  // namespace
