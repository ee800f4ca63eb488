// The synthesis stream against the gRPC stand-in over TLS, with the access
// token of a reservation at the backend stand-in: the speech delivered
// sample for sample, a refused token, a rate the service would refuse, the
// deadline, service errors, and a cancel in the middle of the stream.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "features/text_to_speech/synthesis_stream_client.h"
#include "features/text_to_speech/tts_tokens.h"
#include "tests/features/synthesis_recorder.h"
#include "tests/features/tts_backend_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using zunt::mac::tts_detail::GoogleTtsGrpcClient;
// Its leading en-US is the language code that every call made with it must carry.
constexpr const char* kVoice = "en-US-Chirp3-HD-Aoede";

class SynthesisStream : public ondrix::test::SynthesisTest {
 protected:
  zunt::mac::tts_detail::TtsTokenReservation reserve() {
    zunt::mac::tts_detail::TtsTokenReservation reservation;
    std::string error;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void. On failure a default-constructed reservation is returned.
    EXPECT_TRUE(zunt::mac::tts_detail::fetch_tts_reservation(http(), account(), settings(), base_url(), kVoice, 1.0f,
                                                             "streaming", 11, 2, reservation, error))
        << error;
    return reservation;
  }

  // Speaks `text` with a reserved token and waits for the outcome.
  void speak(ondrix::test::SynthesisRecorder& recorder, const std::string& text, float rate = 1.0f,
             int deadline_seconds = 0) {
    // The client lives until speak returns, which is after wait_done, so it is destroyed only once
    // its stream has reported an outcome.
    GoogleTtsGrpcClient client(reserve().access_token);
    client.start_stream(text, kVoice, rate, recorder.audio(), recorder.completion(), deadline_seconds);
    EXPECT_TRUE(recorder.wait_done());
  }
};

TEST_F(SynthesisStream, ReservedTokenIsAcceptedAndTheSpeechArrivesWhole) {
  const auto reservation = reserve();
  ondrix::test::SynthesisRecorder recorder;
  GoogleTtsGrpcClient client(reservation.access_token);
  client.start_stream("hello world", kVoice, 1.0f, recorder.audio(), recorder.completion());
  ASSERT_TRUE(recorder.wait_done());
  EXPECT_TRUE(recorder.success()) << recorder.message();
  EXPECT_EQ(recorder.message(), "");
  EXPECT_FALSE(client.is_streaming());
  // The outcome is delivered on a thread of the client's own, not on the test's thread.
  EXPECT_NE(recorder.completion_thread(), std::this_thread::get_id());

  const std::string spoken = synthesis().audio(1);
  // 24000 bytes are 12000 16-bit samples, which is half a second at the 24000 Hz the call asks
  // for.
  ASSERT_GT(spoken.size(), 24000u) << "at least half a second of speech";
  EXPECT_EQ(recorder.pcm(), spoken);
  const json call = synthesis().calls()[0];
  EXPECT_EQ(call["verdict"], "");
  EXPECT_EQ(call["claims"]["reservation_id"], reservation.reservation_id);
  EXPECT_EQ(call["voice"], (json{{"name", kVoice}, {"language_code", "en-US"}}));
  EXPECT_EQ(call["audio_encoding"], "PCM");
  EXPECT_EQ(call["sample_rate_hertz"], 24000);
  EXPECT_EQ(call["speaking_rate"], 1.0);
  EXPECT_EQ(call["text"], "hello world");
}

TEST_F(SynthesisStream, HeaderIsStrippedAndOddChunksAreJoined) {
  // An odd chunk size of 4801 bytes makes every chunk end in half a sample. Add a header and empty
  // chunks, and the samples must still match the service's audio byte for byte.
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"wav_header", true}, {"chunk_bytes", 4801}, {"empty_chunks", true}}})));
  ondrix::test::SynthesisRecorder recorder;
  speak(recorder, "the build is green");
  EXPECT_TRUE(recorder.success()) << recorder.message();
  const std::string spoken = synthesis().audio(1);
  ASSERT_FALSE(spoken.empty());
  EXPECT_EQ(recorder.pcm(), spoken);
}

TEST_F(SynthesisStream, RateAboveWhatTheServiceTakesIsSentAsItsFastest) {
  ondrix::test::SynthesisRecorder recorder;
  speak(recorder, "quickly now", 3.0f);
  EXPECT_TRUE(recorder.success()) << recorder.message();
  // 3.0 reaches the service as 2.0, the same clamp synthesis_speaking_rate applies.
  EXPECT_EQ(synthesis().calls()[0]["speaking_rate"], 2.0);
}

TEST_F(SynthesisStream, DeadlineFollowsTheFormula) {
  std::string text;
  for (int i = 0; i < 320; ++i) text += "word ";
  // Empty chunk lists let both calls end at once, so only the deadlines they carried are compared.
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"chunks", json::array()}}, {{"chunks", json::array()}}})));
  ondrix::test::SynthesisRecorder derived;
  speak(derived, text);
  ondrix::test::SynthesisRecorder configured;
  // A configured 5 seconds is raised to the 10-second floor, while the 320-word text above gets
  // its derived 240.
  speak(configured, "short", 1.0f, 5);
  const json calls = synthesis().calls();
  ASSERT_EQ(calls.size(), 2u);
  // As the service sees it: the wire form of a deadline rounds it up a little.
  EXPECT_NEAR(calls[0]["time_remaining_s"].get<double>(), 240.0, 2.0);
  EXPECT_NEAR(calls[1]["time_remaining_s"].get<double>(), 10.0, 2.0);
}

TEST_F(SynthesisStream, RefusedTokensAndServiceErrorsEndTheStream) {
  const struct {
    const char* name;
    std::string token;
    json script;
    const char* message;
  } cases[] = {
      {"ForeignToken", backend().token(), json::array(), "gRPC error: invalid_signature"},
      {"SpeechTokenOfAnotherService", backend().realtime_token(), json::array(), "gRPC error: wrong_scope"},
      {"ServiceBusy", reserve().access_token,
       json::array({{{"error", {{"code", "UNAVAILABLE"}, {"message", "busy"}}}, {"error_after_chunks", 1}}}),
       "gRPC error: busy"},
  };
  for (const auto& c : cases) {
    // Each case sets its own script before its client starts.
    ASSERT_TRUE(synthesis().script_calls(c.script));
    ondrix::test::SynthesisRecorder recorder;
    GoogleTtsGrpcClient client(c.token);
    client.start_stream("hello", kVoice, 1.0f, recorder.audio(), recorder.completion());
    ASSERT_TRUE(recorder.wait_done()) << c.name;
    EXPECT_FALSE(recorder.success()) << c.name;
    EXPECT_EQ(recorder.message(), c.message) << c.name;
    // Exactly one outcome, even when the error follows a delivered chunk.
    EXPECT_EQ(recorder.completions(), 1) << c.name;
  }
}

TEST_F(SynthesisStream, CancelMidStreamEndsWithCancelledAndFreesTheCall) {
  // Two chunks of 2400 bytes make 2400 samples, after which the service holds the call open.
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"stall_after_chunks", 2}, {"chunk_bytes", 2400}}})));
  ondrix::test::SynthesisRecorder recorder;
  GoogleTtsGrpcClient client(reserve().access_token);
  client.start_stream("a sentence long enough to stream in several chunks", kVoice, 1.0f, recorder.audio(),
                      recorder.completion());
  // Waiting for all 2400 samples ensures the cancel meets a stream in mid-call.
  ASSERT_TRUE(recorder.wait_samples(2400));
  EXPECT_TRUE(client.is_streaming());

  client.cancel();
  ASSERT_TRUE(recorder.wait_done(5s));
  EXPECT_FALSE(recorder.success());
  EXPECT_EQ(recorder.message(), "Cancelled");
  EXPECT_FALSE(client.is_streaming());
  // No audio arrives past the cancel: the count stays at what came before the stall.
  EXPECT_EQ(recorder.sample_count(), 2400u);
  // The service sees the call end at once, not when its deadline passes.
  ASSERT_TRUE(synthesis().wait_for_calls(1, /*ended=*/true, 2s));
  EXPECT_EQ(synthesis().calls()[0]["state"], "cancelled");
}

TEST_F(SynthesisStream, StartWhileStreamingIsRefusedAndTheClientRunsAgainAfterwards) {
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"stall_after_chunks", 1}}})));
  ondrix::test::SynthesisRecorder first;
  GoogleTtsGrpcClient client(reserve().access_token);
  client.start_stream("first words here", kVoice, 1.0f, first.audio(), first.completion());
  ASSERT_TRUE(first.wait_samples(1));

  ondrix::test::SynthesisRecorder refused;
  client.start_stream("second", kVoice, 1.0f, refused.audio(), refused.completion());
  // Checked without waiting: the refusal is delivered inside start_stream on the calling thread,
  // while the first stream keeps running.
  EXPECT_EQ(refused.completions(), 1);
  EXPECT_EQ(refused.message(), "Already streaming");
  EXPECT_EQ(refused.completion_thread(), std::this_thread::get_id());

  ASSERT_TRUE(synthesis().release_stalls());
  ASSERT_TRUE(first.wait_done());
  EXPECT_TRUE(first.success()) << first.message();

  ondrix::test::SynthesisRecorder again;
  client.start_stream("once more", kVoice, 1.0f, again.audio(), again.completion());
  ASSERT_TRUE(again.wait_done());
  EXPECT_TRUE(again.success()) << again.message();
  // The same client runs a new stream once the first has ended. audio(2) is the second call's
  // speech.
  EXPECT_EQ(again.pcm(), synthesis().audio(2));
}

TEST_F(SynthesisStream, DestroyingAStreamingClientCancelsAndWaitsForIt) {
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"stall_after_chunks", 1}}})));
  ondrix::test::SynthesisRecorder recorder;
  auto client = std::make_unique<GoogleTtsGrpcClient>(reserve().access_token);
  client->start_stream("going away soon", kVoice, 1.0f, recorder.audio(), recorder.completion());
  ASSERT_TRUE(recorder.wait_samples(1));
  // reset returns only after the stream's outcome has been delivered, so the count is already 1
  // without a wait.
  client.reset();
  EXPECT_EQ(recorder.completions(), 1);
  EXPECT_EQ(recorder.message(), "Cancelled");
}

TEST_F(SynthesisStream, UnreachableServiceFailsToConnect) {
  ::setenv("ONDRIX_TTS_GRPC_TARGET", "127.0.0.1:1", 1);
  ondrix::test::SynthesisRecorder recorder;
  GoogleTtsGrpcClient client("token");
  // The target set above points at port 1 on the loopback address. The longer timeout leaves room
  // for the connection attempt to give up.
  client.start_stream("hello", kVoice, 1.0f, recorder.audio(), recorder.completion());
  ASSERT_TRUE(recorder.wait_done(20s));
  EXPECT_EQ(recorder.message(), "Failed to connect to Google TTS endpoint");
}

}  // namespace
