// The dictation's realtime stream against the stand-ins over loopback: the
// audio captured before the socket opened goes first and in order, the
// recognition comes back as partial and committed text, long speech
// commits by itself, a finished session stays open and is watched, and the
// stream's failures are told apart.

#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "tests/features/realtime_stream_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using os::virtual_desktop::MicrophoneDevice;
using os::virtual_desktop::MicrophoneSource;

constexpr const char* kTokenPath = "/v1/eleven/token";
// 16 kHz 16-bit mono passes the converter unchanged.
const os::AudioFormat kServiceFormat{16000, 1, os::PcmSampleType::int16};

class RealtimeStreamTest : public ondrix::test::RealtimeDictationTest {};

TEST_F(RealtimeStreamTest, SpeechHeldBeforeTheSocketGoesFirstThenLiveAudioAndComesBackCommitted) {
  microphone().set_format(kServiceFormat);
  // The whole phrase is heard at once, long before the token comes.
  microphone().set_pace(MicrophoneDevice::Pace::free_running);
  ASSERT_TRUE(backend.script("POST", kTokenPath, {{"pass", true}, {"delay_ms", 1000}}));
  auto& dictation = make_streaming_feature();
  microphone().play(spoken("dear team, the build is green"));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(microphone().wait_until_played(10s));
  const uint64_t held = dictation.pre_session_audio_bytes_pending();
  ASSERT_GT(held, 0u) << "the socket opened before the speech was captured";

  // The room's silence after the phrase goes out live once the held speech has.
  ASSERT_TRUE(realtime.wait_for_audio(held + 16000));
  ASSERT_TRUE(dictation.stop());
  finish_background_work();
  EXPECT_EQ(dictation.stream_error_for_testing(), "");
  const auto history = dictation.get_history();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().full_text, "Dear team, the build is green.");
  EXPECT_EQ(realtime.messages("commit").size(), 1u);

  // What the service heard is, byte for byte and in order, what was recorded.
  const std::string recorded = recorded_pcm();
  ASSERT_GT(recorded.size(), held);
  ASSERT_TRUE(realtime.wait_for_audio(recorded.size()));
  EXPECT_TRUE(realtime.audio() == recorded) << "heard " << realtime.audio().size() << " bytes of " << recorded.size();

  // Partials showed the words as they were recognised; the commit, all of them.
  const auto texts = overlay_texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.back(), "Dear team, the build is green.");

  const auto handshakes = realtime.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  const auto issued = backend.realtime_tokens();
  ASSERT_EQ(issued.size(), 1u);
  const json& query = handshakes[0]["query"];
  EXPECT_EQ(query["model_id"], "scribe_v2_realtime");
  EXPECT_EQ(query["audio_format"], "pcm_16000");
  EXPECT_EQ(query["commit_strategy"], "manual");
  EXPECT_EQ(query["token"], issued[0]["token"]);
  const auto chunks = realtime.messages("audio");
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0]["message"]["sample_rate"], 16000);
  EXPECT_EQ(chunks[0]["message"]["commit"], false);
}

TEST_F(RealtimeStreamTest, LongSpeechIsCommittedByTheTimerWithoutAStop) {
  microphone().set_format(kServiceFormat);
  microphone().set_pace(MicrophoneDevice::Pace::free_running);
  // With six seconds or more pending, "fast" commits six seconds after the
  // start.
  auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"autoCommitProfile", "fast"}}}}}});
  microphone().play(MicrophoneSource::sequence({spoken("send the report tomorrow"), MicrophoneSource::silence(5s)}));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(realtime.wait_for_messages(1, "commit", 0, 15s));
  ASSERT_TRUE(messages().wait_for([](const std::vector<json>& all) {
    for (const auto& m : all) {
      if (m["type"] == "OVERLAY_TRANSCRIPT" && m["payload"]["text"] == "send the report tomorrow") return true;
    }
    return false;
  }));
  EXPECT_TRUE(dictation.is_recording());
  EXPECT_EQ(realtime.messages("commit").size(), 1u);
  ASSERT_TRUE(dictation.stop());
}

TEST_F(RealtimeStreamTest, FinishedSessionStaysOpenIsPingedAndIsMarkedWhenPongsStop) {
  // Toggled, so that no stop is too short to be committed: a session with
  // uncommitted audio is not kept.
  auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  microphone().play(MicrophoneSource::tone(440, 0.2, 60s));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("dictation " + std::to_string(round));
    const std::size_t before = realtime.audio().size();
    ASSERT_TRUE(dictation.start());
    ASSERT_TRUE(realtime.wait_for_audio(before + 3200));
    ASSERT_TRUE(dictation.stop());
    finish_background_work();
    ASSERT_TRUE(realtime.wait_for_frames(static_cast<std::size_t>(round), "ping"));
  }
  // Both dictations used the one socket, which is still open.
  EXPECT_EQ(realtime.handshakes().size(), 1u);
  ASSERT_EQ(realtime.sockets().size(), 1u);
  EXPECT_EQ(realtime.sockets()[0]["open"], true);

  // The next finished dictation's first ping goes unanswered.
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(realtime.behave({{"answer_pings", false}}));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(dictation.stop());
  finish_background_work();
  EXPECT_TRUE(dictation.wait_for_reconnect_mark_for_testing(20s));
  const std::string log = captured.stop();
  EXPECT_NE(log.find("[STT_DIAG] idle_session_monitor: ping timeout, marking reconnect\n"), std::string::npos) << log;
}

// Each fault of the stream and what the recording is left with.
TEST_F(RealtimeStreamTest, FailuresOfTheStreamAreReportedWithTheirCause) {
  struct Case {
    std::string name;
    // Sets the fault up before the start.
    std::function<bool(ondrix::test::RealtimeSttPeer&)> script;
    bool commit;  // the fault answers the stop's commit
    // After the socket opened, before the stop.
    json push;
    std::string expected;  // the message, or a piece of it
  };
  using Peer = ondrix::test::RealtimeSttPeer;
  const std::vector<Case> cases = {
      {"refused upgrade", [](Peer& p) { return p.script("GET", Peer::kStreamPath, {{"status", 403}}); }, false,
       nullptr, "403"},
      {"dropped connection",
       [](Peer& p) { return p.script_commits(json::array({{{"skip", true}, {"then", {{{"drop", true}}}}}})); }, true,
       nullptr, "connection "},
      {"error frame", [](Peer& p) { return p.script_commits(json::array({{{"error", "quota_exceeded"}}})); }, true,
       nullptr, "quota_exceeded"},
      {"throttled commit", [](Peer& p) { return p.script_commits(json::array({{{"throttle", true}}})); }, true,
       nullptr, "commit_throttled"},
      {"error frame without a reason", [](Peer&) { return true; }, false,
       json::array({{{"text", R"({"message_type":"error","text":""})"}}}), "unknown_error"},
  };
  microphone().play(MicrophoneSource::tone(440, 0.2, 600s));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(realtime.reset());
    ASSERT_TRUE(c.script(realtime));
    messages().clear();
    // Toggled: a stop this soon after the start is never too short.
    auto& dictation = make_streaming_feature({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
    const std::size_t sockets = realtime.sockets().size();
    ASSERT_TRUE(dictation.start());
    if (c.name != "refused upgrade") {
      ASSERT_TRUE(realtime.wait_for_sockets(sockets + 1));
      ASSERT_TRUE(realtime.wait_for_audio(3200));
      if (!c.push.is_null()) {
        ASSERT_TRUE(realtime.push(c.push));
      }
    }
    if (!c.commit) {
      EXPECT_TRUE(dictation.wait_for_stream_error_for_testing(c.expected, 10s))
          << dictation.stream_error_for_testing();
    }
    ASSERT_TRUE(dictation.stop());
    EXPECT_TRUE(dictation.wait_for_stream_error_for_testing(c.expected, 10s)) << dictation.stream_error_for_testing();
    ASSERT_TRUE(messages().wait_for([](const std::vector<json>& all) {
      for (const auto& m : all) {
        if (m["type"] == "ACTION_COMPLETE") return true;
      }
      return false;
    }));
    const json result = messages().payloads("ACTION_COMPLETE")[0];
    EXPECT_EQ(result["reason_code"], "stream_failed");
    EXPECT_NE(result.value("error_code", "").find(c.expected), std::string::npos) << result.dump();
    // A stream that had failed before the stop is not asked for a commit
    // nothing could answer.
    EXPECT_EQ(realtime.messages("commit").size(), c.commit ? 1u : 0u);
  }
}

}  // namespace
