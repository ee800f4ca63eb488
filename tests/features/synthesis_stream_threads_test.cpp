// The synthesis stream under threads: cancels from other threads while
// audio flows, and starts from several threads at once, of which exactly
// one runs. Not part of the ThreadSanitizer suite: the gRPC library is not
// built for it and its own threads report races inside it.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "features/text_to_speech/synthesis_stream_client.h"
#include "features/text_to_speech/tts_tokens.h"
#include "tests/features/synthesis_recorder.h"
#include "tests/features/tts_backend_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using zunt::mac::tts_detail::GoogleTtsGrpcClient;

class SynthesisStreamThreads : public ondrix::test::SynthesisTest {
 protected:
  std::string access_token() {
    zunt::mac::tts_detail::TtsTokenReservation reservation;
    std::string error;
    EXPECT_TRUE(zunt::mac::tts_detail::fetch_tts_reservation(http(), account(), settings(), base_url(), "en-US-x",
                                                             1.0f, "streaming", 5, 1, reservation, error))
        << error;
    return reservation.access_token;
  }
};

TEST_F(SynthesisStreamThreads, CancelFromAnotherThreadWhileAudioFlows) {
  // Slow, small chunks, so that the cancel meets the stream mid-way.
  const json slow = {{"chunk_bytes", 480}, {"chunk_delay_ms", 5}};
  ASSERT_TRUE(synthesis().script_calls(json::array({slow, slow, slow})));
  const std::string token = access_token();
  for (int round = 0; round < 3; ++round) {
    ondrix::test::SynthesisRecorder recorder;
    GoogleTtsGrpcClient client(token);
    client.start_stream("one two three four five six seven", "en-US-x", 1.0f, recorder.audio(), recorder.completion());
    ASSERT_TRUE(recorder.wait_samples(240 * (round + 1)));
    std::thread canceller([&client] { client.cancel(); });
    std::thread reader([&client] {
      for (int i = 0; i < 100; ++i) (void)client.is_streaming();
    });
    canceller.join();
    reader.join();
    ASSERT_TRUE(recorder.wait_done(5s));
    EXPECT_EQ(recorder.message(), "Cancelled");
    EXPECT_EQ(recorder.completions(), 1);
    EXPECT_FALSE(recorder.audio_after_completion());
  }
}

TEST_F(SynthesisStreamThreads, StartsFromSeveralThreadsAdmitOne) {
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"stall_after_chunks", 1}}})));
  GoogleTtsGrpcClient client(access_token());
  std::vector<ondrix::test::SynthesisRecorder> recorders(4);
  std::vector<std::thread> starters;
  for (auto& recorder : recorders) {
    starters.emplace_back([&client, &recorder] {
      client.start_stream("racing starts", "en-US-x", 1.0f, recorder.audio(), recorder.completion());
    });
  }
  for (auto& starter : starters) starter.join();
  int refused = 0;
  ondrix::test::SynthesisRecorder* admitted = nullptr;
  for (auto& recorder : recorders) {
    if (recorder.completions() == 1 && recorder.message() == "Already streaming") {
      ++refused;
    } else {
      admitted = &recorder;
    }
  }
  EXPECT_EQ(refused, 3);
  ASSERT_NE(admitted, nullptr);
  ASSERT_TRUE(synthesis().wait_for_calls(1, /*ended=*/false));
  ASSERT_TRUE(synthesis().release_stalls());
  ASSERT_TRUE(admitted->wait_done());
  EXPECT_TRUE(admitted->success()) << admitted->message();
}

}  // namespace
