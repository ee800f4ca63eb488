// The pure parts of the realtime stream: the frames read from the service,
// the messages sent to it, the address it is reached at, the transcript
// built from its pieces, and the timing profiles.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/voice_to_text/realtime_endpoint.h"
#include "features/voice_to_text/realtime_frames.h"
#include "features/voice_to_text/stream_transcript.h"
#include "features/voice_to_text/timing_profiles.h"

namespace {

using namespace zunt::mac::vtt_detail;
using Kind = RealtimeFrame::Kind;

// A transcript frame of `type` of exactly `bytes` bytes, its text letters.
std::string transcript_frame(const std::string& type, std::size_t bytes) {
  // The filler is sized so that letters plus the closing quote and brace (2 bytes) make exactly
  // `bytes`. For "committed_transcript" the opening is 47 bytes, so 49 bytes go to framing. That
  // is why a frame at the bound carries kMaxRealtimeFrameBytes - 49 letters.
  const std::string start = R"({"message_type":")" + type + R"(","text":")";
  return start + std::string(bytes - start.size() - 2, 'a') + "\"}";
}

TEST(RealtimeFrames, AreReadByTypeAndSkippedWhenMalformed) {
  struct Case {
    std::string content;
    std::optional<Kind> kind;  // nullopt: skipped
    std::string text;
  };
  // The cases pin these rules. An error frame's text wins over its error field, and an empty
  // message becomes unknown_error. Unknown types, and an object with no type, read as other. A
  // field of the wrong type, a non-object, an invalid UTF-8 byte, or nesting 300 deep drops the
  // frame. An oversize transcript of either kind becomes a terminal message_too_large error.
  const std::vector<Case> cases = {
      {R"({"message_type":"partial_transcript","text":"hello wor"})", Kind::partial, "hello wor"},
      {R"({"message_type":"committed_transcript","text":"hello world"})", Kind::committed, "hello world"},
      {R"({"message_type":"committed_transcript"})", Kind::committed, ""},
      {R"({"message_type":"error","error":"quota_exceeded"})", Kind::terminal_error, "quota_exceeded"},
      {R"({"message_type":"error","text":"said","error":"coded"})", Kind::terminal_error, "said"},
      {R"({"message_type":"error","text":""})", Kind::terminal_error, "unknown_error"},
      {R"({"message_type":"error","error":""})", Kind::terminal_error, "unknown_error"},
      {R"({"message_type":"commit_throttled","error":"commit_throttled"})", Kind::terminal_error, "commit_throttled"},
      {R"({"message_type":"session_ended"})", Kind::session_ended, ""},
      {R"({"message_type":"session_started","session_id":"s1"})", Kind::other, ""},
      {R"({})", Kind::other, ""},
      // Fields of the wrong type, and what is no JSON object.
      {R"({"message_type":1})", std::nullopt, ""},
      {R"({"message_type":"partial_transcript","text":["a"]})", std::nullopt, ""},
      {R"({"message_type":"error","error":7})", std::nullopt, ""},
      {R"(["partial_transcript"])", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      {"{\"message_type\":\"partial_transcript\",\"text\":\"caf\xE9\"}", std::nullopt, ""},
      {std::string(300, '[') + std::string(300, ']'), std::nullopt, ""},
      // A transcript no speech could make ends the stream; one just inside
      // the bound is read.
      {transcript_frame("committed_transcript", kMaxRealtimeFrameBytes + 1), Kind::terminal_error,
       "message_too_large"},
      {transcript_frame("partial_transcript", kMaxRealtimeFrameBytes + 1), Kind::terminal_error, "message_too_large"},
      {transcript_frame("committed_transcript", kMaxRealtimeFrameBytes), Kind::committed,
       std::string(kMaxRealtimeFrameBytes - 49, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 80));
    const auto frame = read_realtime_frame(c.content);
    ASSERT_EQ(frame.has_value(), c.kind.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->kind, *c.kind);
    EXPECT_EQ(frame->text, c.text);
    // None of these inputs has any bytes repaired.
    EXPECT_EQ(frame->repaired_bytes, 0u);
  }
}

// dump() gives compact JSON with keys in sorted order. The bytes 01 02 03 encode to "AQID". The
// commit message carries empty audio and commit true, and it has no sample_rate.
TEST(RealtimeFrames, OutgoingMessagesAreCompactWithSortedKeys) {
  EXPECT_EQ(audio_chunk_message({0x01, 0x02, 0x03}).dump(),
            R"({"audio_base_64":"AQID","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})");
  EXPECT_EQ(commit_message().dump(), R"({"audio_base_64":"","commit":true,"message_type":"input_audio_chunk"})");
}

TEST(RealtimeEndpoint, TakesSchemeHostAndPortAndRefusesPlainTextAwayFromThisMachine) {
  struct Case {
    std::string configured;
    std::optional<std::string> base;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", "wss://api.elevenlabs.io", ""},
      {"wss://stt.example.com", "wss://stt.example.com", ""},
      {"wss://stt.example.com:8443/", "wss://stt.example.com:8443", ""},
      {"WSS://stt.example.com", "wss://stt.example.com", ""},
      {"ws://127.0.0.1:40001", "ws://127.0.0.1:40001", ""},
      {"ws://localhost:40001", "ws://localhost:40001", ""},
      {"ws://[::1]:40001", "ws://[::1]:40001", ""},
      {"ws://stt.example.com", std::nullopt, "ws_only_for_loopback_host"},
      {"ws://127.0.0.1.example.com", std::nullopt, "ws_only_for_loopback_host"},
      {"ws://10.0.0.1:80", std::nullopt, "ws_only_for_loopback_host"},
      {"https://stt.example.com", std::nullopt, "scheme_not_ws_or_wss"},
      {"wss://stt.example.com/v1", std::nullopt, "only_scheme_host_and_port_allowed"},
      {"wss://stt.example.com?x=1", std::nullopt, "only_scheme_host_and_port_allowed"},
      {"wss://user@stt.example.com", std::nullopt, "user_info_not_allowed"},
      {"stt.example.com", std::nullopt, "not_a_url_with_host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    // A fresh `why` per case, so an accepted address must leave it empty.
    std::string why;
    EXPECT_EQ(resolve_realtime_base(c.configured, &why), c.base);
    EXPECT_EQ(why, c.why);
  }
  // The token is percent-encoded ("t&x=1" becomes "t%26x%3D1"), while '.', '-' and '_' pass
  // unchanged. language_code is appended only when it is non-empty.
  EXPECT_EQ(realtime_stream_url("ws://127.0.0.1:9", "a.b-c_d", ""),
            "ws://127.0.0.1:9/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000"
            "&commit_strategy=manual&token=a.b-c_d");
  EXPECT_EQ(realtime_stream_url("wss://h", "t&x=1", "en"),
            "wss://h/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000"
            "&commit_strategy=manual&token=t%26x%3D1&language_code=en");
}

TEST(StreamTranscript, JoinsSegmentsAndAddsOnlyTheNewPartOfThePartial) {
  EXPECT_EQ(join_committed_segments({"Hello", "", "world"}), "Hello world");
  EXPECT_EQ(join_committed_segments({}), "");
  struct Case {
    std::string committed, partial, built;
  };
  // A partial that extends the committed text replaces it. A partial already at the start of the
  // committed text adds nothing. An unrelated partial is appended after a space.
  for (const auto& c : std::vector<Case>{{"hello", "", "hello"},
                                         {"", "hello", "hello"},
                                         {"hello", "hello", "hello"},
                                         {"hello", "hello wor", "hello wor"},
                                         {"one two", "one", "one two"},
                                         {"one two", "three", "one two three"}}) {
    EXPECT_EQ(merge_committed_and_partial(c.committed, c.partial), c.built) << c.committed << " + " << c.partial;
  }
}

TEST(TimingProfiles, NamesAreReadCaseBlindOtherwiseTheFallback) {
  EXPECT_EQ(normalize_profile_setting("FAST", "balanced"), "fast");
  EXPECT_EQ(normalize_profile_setting("Conservative", "fast"), "conservative");
  // Names are not trimmed: " fast" is unknown and gets the fallback, and a null fallback means
  // "balanced".
  EXPECT_EQ(normalize_profile_setting(" fast", "balanced"), "balanced");
  EXPECT_EQ(normalize_profile_setting("quick", nullptr), "balanced");
  EXPECT_EQ(normalize_profile_setting("quick", "whatever"), "whatever");
}

TEST(TimingProfiles, AutoCommitIntervalShrinksWithPendingAudio) {
  struct Case {
    uint64_t pending;
    int64_t fast, balanced, conservative;
  };
  // Fast steps down at 32000, 64000 and 128000 pending. Balanced steps down at 32000, 64000,
  // 128000 and 192000, reaching 6 s only there. Conservative stays at 18 s for every amount. Each
  // bound is inclusive, so 31999 still gets the longest interval.
  for (const auto& c : std::vector<Case>{{0, 10, 12, 18},
                                         {31999, 10, 12, 18},
                                         {32000, 8, 10, 18},
                                         {63999, 8, 10, 18},
                                         {64000, 7, 8, 18},
                                         {128000, 6, 7, 18},
                                         {191999, 6, 7, 18},
                                         {192000, 6, 6, 18},
                                         {10000000, 6, 6, 18}}) {
    SCOPED_TRACE(c.pending);
    EXPECT_EQ(auto_commit_interval_seconds("fast", c.pending), c.fast);
    EXPECT_EQ(auto_commit_interval_seconds("balanced", c.pending), c.balanced);
    EXPECT_EQ(auto_commit_interval_seconds("conservative", c.pending), c.conservative);
  }
  // With the flag true each profile's final wait is shorter: fast 1100 to 450 ms, balanced 1500 to
  // 600 ms, conservative 3000 to 1000 ms.
  EXPECT_EQ(final_flush_wait_ms("fast", false), 1100);
  EXPECT_EQ(final_flush_wait_ms("fast", true), 450);
  EXPECT_EQ(final_flush_wait_ms("balanced", false), 1500);
  EXPECT_EQ(final_flush_wait_ms("balanced", true), 600);
  EXPECT_EQ(final_flush_wait_ms("conservative", false), 3000);
  EXPECT_EQ(final_flush_wait_ms("conservative", true), 1000);
}

}  // namespace
