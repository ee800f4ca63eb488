// The stand-ins of the speech path, seen from real clients: the backend's
// speech token route, and the realtime speech-to-text stream that accepts
// the tokens it issues and recognises real speech.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/accounts_peer.h"
#include "common/realtime_stt_peer.h"
#include "common/spoken_phrase.h"
#include "common/test_authority.h"
#include "os/base64.h"
#include "os/json_intake.h"
#include "os/semaphore.h"
#include "os/websocket_task.h"
#include "support/http_client.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::AccountsPeer;
using ondrix::test::PeerOptions;
using ondrix::test::RealtimeSttPeer;

// Every wait in these tests ends after this bound, so a silent peer fails the test instead of
// hanging it.
constexpr auto kBound = 10s;
// The backend route that issues realtime tokens; also the key used to pick its recorded requests
// out of the backend's log.
constexpr const char* kTokenPath = "/v1/eleven/token";
// 100 ms of audio, as a tap buffer gives it.
constexpr std::size_t kChunkBytes = 3200;

const std::vector<std::string> kPhrases = {"Dear team,", "the build is green.", "send the report tomorrow"};

// The realtime stream as the dictation client drives it.
class Stream {
 public:
  // resume starts the task, so the connection begins to open as soon as a Stream is constructed.
  explicit Stream(const std::string& url) : task_(url) { task_.resume(); }

  // Sends one message and waits (bounded) for its completion; the error.
  std::string send(const std::string& text) {
    // Both values live in shared pointers, so the completion callback can still write to them if
    // it runs after send has given up waiting and returned.
    auto done = std::make_shared<os::Semaphore>();
    auto error = std::make_shared<std::string>();
    task_.send_text(text, [done, error](const std::string& e) {
      *error = e;
      done->signal();
    });
    // A timeout gives a test-side error text; otherwise the empty string reports a completed send.
    if (!done->wait_for(kBound)) return "test: no send completion within the bound";
    return *error;
  }

  // Splits the PCM into kChunkBytes slices, the last possibly shorter, and stops at the first
  // failed send: 7000 bytes go out as 3200, 3200 and 600.
  std::string send_audio(const std::string& pcm) {
    for (std::size_t at = 0; at < pcm.size(); at += kChunkBytes) {
      json chunk = {{"message_type", "input_audio_chunk"},
                    {"audio_base_64", os::base64_encode(pcm.substr(at, kChunkBytes))},
                    {"commit", false},
                    {"sample_rate", 16000}};
      if (auto error = send(chunk.dump()); !error.empty()) return error;
    }
    return {};
  }

  // A chunk with no audio and commit true asks the service to finish the current utterance and
  // answer it.
  std::string commit() {
    return send(json{{"audio_base_64", ""}, {"commit", true}, {"message_type", "input_audio_chunk"}}.dump());
  }

  // The next message parsed as JSON, a frame's content as {"raw_base64": ...}
  // when it is no JSON (it need not even be UTF-8), or {"receive_error": ...}.
  json next() {
    // A receive that timed out is kept in pending_, so the next call waits on it again instead of
    // starting a second receive; it is reset only once it has given a result.
    if (!pending_) pending_ = task_.receive();
    if (!pending_->wait_for(kBound)) return {{"receive_error", "test: nothing within the bound"}};
    auto result = pending_->result();
    pending_.reset();
    // No message means the receive failed, which is how a refused handshake shows up, with its
    // status somewhere in the error text.
    if (!result.message) return {{"receive_error", result.error}};
    auto parsed = os::parse_untrusted_json(result.message->content);
    // Content that does not parse is base64-encoded so it can still be held in JSON and compared,
    // even when it is not UTF-8.
    if (!parsed.ok()) return {{"raw_base64", os::base64_encode(result.message->content)}};
    return parsed.value;
  }

  // Skips partial transcripts and the session's greeting; the first other message.
  json next_answer() {
    // Messages without a message_type, such as raw_base64 or receive_error results, read as "" and
    // are returned at once.
    for (;;) {
      auto message = next();
      auto type = message.value("message_type", "");
      if (type != "partial_transcript" && type != "session_started") return message;
    }
  }

  os::WebSocketTask& task() { return task_; }

 private:
  os::WebSocketTask task_;
  std::optional<os::WebSocketReceive> pending_;
};

// Both stand-ins sharing a fresh token key; over https and wss, trusted
// through a test authority of their own, when `secure`.
class SpeechStandIns : public ::testing::Test {
 protected:
  // Members are built in declaration order: authority_ and trust_ are declared before options_, so
  // options(secure) can fill them before backend and realtime are started from options_.
  explicit SpeechStandIns(bool secure = false) : options_(options(secure)), backend(options_), realtime(options_) {}

  // A broken test authority is reported first, since the peers' own failure would otherwise hide
  // it; a peer that is not ok prints its readiness report.
  void SetUp() override {
    if (authority_) {
      ASSERT_EQ(authority_->error(), "");
    }
    ASSERT_TRUE(backend.ok()) << backend.process().ready().dump();
    ASSERT_TRUE(realtime.ok()) << realtime.process().ready().dump();
  }
  // The shared session keeps connections, and their TLS state, beyond the test.
  void TearDown() override { zunt::mac::HttpClient::cleanup(); }

  // A realtime token issued through the token route, as the client gets one.
  std::string issued_token() {
    // Gives an empty string when the route fails or the body has no token, so a caller's assertion
    // on it fails plainly.
    auto reply = post_token("Bearer " + backend.token());
    EXPECT_EQ(reply.status_code, 200) << reply.body << reply.error;
    auto body = os::parse_untrusted_json(reply.body);
    return body.ok() && body.value.contains("token") ? body.value["token"].get<std::string>() : std::string();
  }

  // Sends the body "{}" with the headers the client uses, the session token included, with a 10
  // second timeout; the no-store header is added only when asked for.
  zunt::mac::HttpResponse post_token(const std::string& authorization, bool no_store = false) {
    zunt::mac::HttpClient::Headers headers = {{"Accept", "application/json"},
                                              {"Authorization", authorization},
                                              {"Content-Type", "application/json"},
                                              {"X-ZUNT-TOKEN", client.session_token()}};
    if (no_store) headers["X-ZUNT-NO-STORE"] = "1";
    return client.post(backend.base_url() + kTokenPath, "{}", headers, 10.0);
  }

  PeerOptions options(bool secure) {
    PeerOptions options;
    options.token_key = ondrix::test::random_token_key();
    if (secure) {
      authority_ = std::make_unique<ondrix::test::TestAuthority>();
      trust_ = std::make_unique<ondrix::test::TrustOnly>(authority_->certificate());
      options.certificate = authority_->server_certificate();
      options.private_key = authority_->server_key();
    }
    return options;
  }

  // Made before the stand-ins, which need its files.
  std::unique_ptr<ondrix::test::TestAuthority> authority_;
  std::unique_ptr<ondrix::test::TrustOnly> trust_;
  PeerOptions options_;
  AccountsPeer backend;
  RealtimeSttPeer realtime;
  zunt::mac::HttpClient client;
};

// Exactly one realtime token is issued and recorded, equal to the one answered, and the recorded
// request shows method, body and every header the client sent, no-store included.
TEST_F(SpeechStandIns, TokenRouteAnswersAnAccountTokenAndRecordsTheClientsHeaders) {
  const std::string account_token = backend.token();
  auto reply = post_token("Bearer " + account_token, /*no_store=*/true);
  ASSERT_EQ(reply.status_code, 200) << reply.error;
  auto body = os::parse_untrusted_json(reply.body);
  ASSERT_TRUE(body.ok() && body.value["token"].is_string()) << reply.body;
  auto issued = backend.realtime_tokens();
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0]["token"], body.value["token"]);

  auto requests = backend.requests(kTokenPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], "{}");
  EXPECT_EQ(requests[0]["headers"].value("Authorization", ""), "Bearer " + account_token);
  EXPECT_EQ(requests[0]["headers"].value("X-ZUNT-TOKEN", ""), client.session_token());
  EXPECT_EQ(requests[0]["headers"].value("X-ZUNT-NO-STORE", ""), "1");
}

// No header, an empty bearer, a token that expired at time 1 and one with a made-up signature all
// get 401, and no realtime token is issued for any of them.
TEST_F(SpeechStandIns, TokenRouteRefusesWhatIsNoLiveAccountTokenOfItsOwn) {
  const std::string expired = backend.token(/*exp=*/1);
  for (const std::string& authorization : {std::string(), std::string("Bearer "), "Bearer " + expired,
                                          std::string("Bearer eyJhbGciOiJIUzI1NiJ9.e30.forged")}) {
    SCOPED_TRACE(authorization);
    EXPECT_EQ(post_token(authorization).status_code, 401);
  }
  EXPECT_TRUE(backend.realtime_tokens().empty());
}

// The script answers the first request with 503 and passes the next to the real route after 50 ms,
// so the second request gets a working token.
TEST_F(SpeechStandIns, ScriptedTokenFailureGivesWayToTheRealAnswer) {
  ASSERT_TRUE(backend.script("POST", kTokenPath, {{{"status", 503}}, {{"pass", true}, {"delay_ms", 50}}}));
  EXPECT_EQ(post_token("Bearer " + backend.token()).status_code, 503);
  const std::string token = issued_token();
  ASSERT_FALSE(token.empty());

  Stream stream(realtime.stream_url(token));
  EXPECT_EQ(stream.next()["message_type"], "session_started");
}

// The first stream is closed at the end of its block before the second opens. The same token is
// then refused with 401, and the two recorded handshakes show the full query with an empty
// verdict, then token_used with no connection.
TEST_F(SpeechStandIns, RealtimeTokenOpensOneStreamOnlyAndItsQueryIsRecorded) {
  const std::string token = issued_token();
  {
    Stream first(realtime.stream_url(token, "en"));
    auto greeting = first.next();
    EXPECT_EQ(greeting["message_type"], "session_started");
    EXPECT_TRUE(greeting["session_id"].is_string());
  }
  Stream second(realtime.stream_url(token, "en"));
  auto refused = second.next();
  EXPECT_NE(refused.value("receive_error", "").find("401"), std::string::npos) << refused.dump();

  auto handshakes = realtime.handshakes();
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0]["verdict"], "");
  EXPECT_EQ(handshakes[0]["query"], (json{{"model_id", "scribe_v2_realtime"},
                                          {"audio_format", "pcm_16000"},
                                          {"commit_strategy", "manual"},
                                          {"token", token},
                                          {"language_code", "en"}}));
  EXPECT_EQ(handshakes[1]["verdict"], "token_used");
  EXPECT_TRUE(handshakes[1]["connection"].is_null());
}

TEST_F(SpeechStandIns, RealtimeRefusesForgedExpiredAndMalformedTokens) {
  AccountsPeer stranger(PeerOptions{{}, {}, ondrix::test::random_token_key()});
  ASSERT_TRUE(stranger.ok());
  const std::string good = backend.realtime_token();
  std::string tampered = good;
  // Flips the lowest bit of the second character after the first dot, inside the payload, so the
  // signature no longer matches it.
  tampered[tampered.find('.') + 2] ^= 1;  // a payload byte; the signature no longer fits

  struct Case {
    std::string name;
    std::string token;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"signed with another key", stranger.realtime_token(), "invalid_signature"},
      {"payload changed", tampered, "invalid_signature"},
      {"expired", backend.realtime_token(/*exp=*/1), "token_expired"},
      {"not a token", "abc", "malformed_token"},
      {"none", "", "missing_token"},
  };
  // Each refused stream must add a handshake record whose verdict names the reason for its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream(realtime.stream_url(c.token));
    EXPECT_NE(stream.next().value("receive_error", "").find("401"), std::string::npos);
    auto handshakes = realtime.handshakes();
    ASSERT_FALSE(handshakes.empty());
    EXPECT_EQ(handshakes.back()["verdict"], c.verdict);
  }
  // None of the refusals used up the good token.
  Stream stream(realtime.stream_url(good));
  EXPECT_EQ(stream.next()["message_type"], "session_started");
}

// The scripted 401 refuses the upgrade; after realtime.reset() the same token still opens a
// stream, so the refusal did not consume it.
TEST_F(SpeechStandIns, ScriptedUpgradeRefusalLeavesTheTokenUnused) {
  ASSERT_TRUE(realtime.script("GET", RealtimeSttPeer::kStreamPath, {{"status", 401}}));
  const std::string token = issued_token();
  {
    Stream refused(realtime.stream_url(token));
    EXPECT_NE(refused.next().value("receive_error", "").find("401"), std::string::npos);
  }
  ASSERT_TRUE(realtime.reset());
  Stream stream(realtime.stream_url(token));
  EXPECT_EQ(stream.next()["message_type"], "session_started");
}

TEST_F(SpeechStandIns, WarmUpPathsAnswer) {
  EXPECT_EQ(client.get(realtime.api_url() + "/", {{"Accept", "application/json"}}, 10.0).status_code, 200);
  EXPECT_EQ(client.get(backend.base_url() + "/health", {{"Accept", "application/json"}}, 10.0).status_code, 200);
  EXPECT_TRUE(realtime.wait_for_requests(1, "/"));
}

// Recognition of real speech, over ws and over wss.
class SpeechRecognition : public SpeechStandIns, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the scheme: false runs over ws, true over wss through the test authority.
  SpeechRecognition() : SpeechStandIns(GetParam()) {}
};

// Two utterances go out on one stream, each followed by a commit. Partials are collected until the
// first message that is neither a partial nor the greeting.
TEST_P(SpeechRecognition, SpokenPhrasesStreamedInChunksComeBackCommittedInTheirSpelling) {
  ASSERT_TRUE(realtime.set_phrases(kPhrases));
  std::string error;
  const std::string first = ondrix::test::spoken_pcm("dear team, the build is green", &error);
  ASSERT_FALSE(first.empty()) << error;
  const std::string second = ondrix::test::spoken_pcm("send the report tomorrow", &error);
  ASSERT_FALSE(second.empty()) << error;

  Stream stream(realtime.stream_url(issued_token()));
  ASSERT_EQ(stream.send_audio(first), "");
  ASSERT_EQ(stream.commit(), "");
  std::vector<std::string> partials;
  json answer;
  do {
    answer = stream.next();
    if (answer["message_type"] == "partial_transcript") partials.push_back(answer["text"]);
  } while (answer["message_type"] == "partial_transcript" || answer["message_type"] == "session_started");
  EXPECT_EQ(answer, (json{{"message_type", "committed_transcript"}, {"text", "Dear team, the build is green."}}));
  EXPECT_FALSE(partials.empty());

  // The next utterance starts afresh after the commit.
  ASSERT_EQ(stream.send_audio(second), "");
  ASSERT_EQ(stream.commit(), "");
  EXPECT_EQ(stream.next_answer(),
            (json{{"message_type", "committed_transcript"}, {"text", "send the report tomorrow"}}));

  EXPECT_EQ(realtime.audio(), first + second);
  EXPECT_EQ(realtime.messages("commit").size(), 2u);
  // Each utterance takes ceil(size / kChunkBytes) audio messages: 7000 bytes give (7000 + 3199) /
  // 3200 = 3.
  EXPECT_EQ(realtime.messages("audio").size(), (first.size() + kChunkBytes - 1) / kChunkBytes +
                                                   (second.size() + kChunkBytes - 1) / kChunkBytes);
}

// Names the two instances "ws" and "wss" instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Schemes, SpeechRecognition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

// 32000 zero bytes are ten chunks, one second of silence; both the silence and speech outside the
// phrases commit as empty text.
TEST_F(SpeechStandIns, SilenceAndUnknownSpeechCommitAsEmptyText) {
  ASSERT_TRUE(realtime.set_phrases(kPhrases));
  const std::string other = ondrix::test::spoken_pcm("completely unrelated words here");
  ASSERT_FALSE(other.empty());
  Stream stream(realtime.stream_url(issued_token()));
  for (const std::string& pcm : {std::string(32000, '\0'), other}) {
    ASSERT_EQ(stream.send_audio(pcm), "");
    ASSERT_EQ(stream.commit(), "");
    EXPECT_EQ(stream.next_answer(), (json{{"message_type", "committed_transcript"}, {"text", ""}}));
  }
}

// A phrase is refused when one of its words is not known to the recogniser, while a phrase of
// known words is accepted.
TEST_F(SpeechStandIns, PhrasesWithWordsTheRecogniserCannotKnowAreRefused) {
  EXPECT_FALSE(realtime.set_phrases({"the build is qzxv"}));
  EXPECT_TRUE(realtime.set_phrases({"the build is green"}));
}

// Each message the service cannot take is answered with an error frame naming the problem and is
// recorded as invalid, while the stream stays open for the next case and no audio is recorded.
TEST_F(SpeechStandIns, InputTheServiceCannotTakeIsAnsweredWithAnErrorFrame) {
  struct Case {
    std::string sent;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not json", "message is not JSON"},
      {R"(["input_audio_chunk"])", "message is not a JSON object"},
      {R"({"message_type":"audio"})", "unknown message_type 'audio'"},
      {R"({"audio_base_64":"***","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})",
       "audio_base_64 is not base64"},
      {R"({"audio_base_64":"AAAA","commit":false,"message_type":"input_audio_chunk","sample_rate":8000})",
       "unsupported sample_rate 8000"},
      {R"({"audio_base_64":"","commit":"yes","message_type":"input_audio_chunk"})",
       "audio_base_64 must be a string and commit a boolean"},
  };
  Stream stream(realtime.stream_url(issued_token()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_EQ(stream.send(c.sent), "");
    EXPECT_EQ(stream.next_answer(), (json{{"message_type", "error"}, {"error", c.error}}));
  }
  EXPECT_EQ(realtime.messages("invalid").size(), cases.size());
  EXPECT_TRUE(realtime.audio().empty());
}

TEST_F(SpeechStandIns, ScriptedCommitAnswersArePlayedInOrderThenRecognitionResumes) {
  const std::string invalid_utf8 = R"({"message_type":"partial_transcript","text":"caf)" + std::string("\xE9") + "\"}";
  ASSERT_TRUE(realtime.script_commits(json::array({
      {{"text", "scripted words"}, {"delay_ms", 20}},
      {{"throttle", true}},
      {{"error", "quota_exceeded"}},
      {{"frames", {{{"text", "not json"}}, {{"data_base64", os::base64_encode(invalid_utf8)}}}}, {"text", "after"}},
      {{"skip", true}, {"then", {{{"text", R"({"message_type":"session_ended"})"}}}}},
  })));
  // One list of expected messages per commit. Frames that are not JSON come back as raw_base64;
  // the skip entry sends no commit answer of its own, only its "then" frame.
  const std::vector<std::vector<json>> expected = {
      {{{"message_type", "committed_transcript"}, {"text", "scripted words"}}},
      {{{"message_type", "commit_throttled"}, {"error", "commit_throttled"}}},
      {{{"message_type", "error"}, {"error", "quota_exceeded"}}},
      {{{"raw_base64", os::base64_encode("not json")}},
       {{"raw_base64", os::base64_encode(invalid_utf8)}},
       {{"message_type", "committed_transcript"}, {"text", "after"}}},
      {{{"message_type", "session_ended"}}},
      {{{"message_type", "committed_transcript"}, {"text", ""}}},
  };
  Stream stream(realtime.stream_url(issued_token()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("commit " + std::to_string(i + 1));
    ASSERT_EQ(stream.commit(), "");
    for (const auto& message : expected[i]) EXPECT_EQ(stream.next_answer(), message);
  }
}

// The commit is skipped and the peer then drops the connection, so the client receives an error
// instead of an answer, and the peer reports the close.
TEST_F(SpeechStandIns, ScriptedDropEndsTheStreamWithoutAnAnswer) {
  ASSERT_TRUE(realtime.script_commits(json::array({{{"skip", true}, {"then", {{{"drop", true}}}}}})));
  Stream stream(realtime.stream_url(issued_token()));
  ASSERT_EQ(stream.commit(), "");
  auto ending = stream.next_answer();
  EXPECT_TRUE(ending.contains("receive_error")) << ending.dump();
  EXPECT_FALSE(realtime.wait_closed().is_null());
}

// Runs once with pings answered and once with them withheld.
TEST_F(SpeechStandIns, PongsCanBeWithheld) {
  for (const bool answer_pings : {true, false}) {
    SCOPED_TRACE(answer_pings ? "answered" : "withheld");
    ASSERT_TRUE(realtime.behave({{"answer_pings", answer_pings}}));
    Stream stream(realtime.stream_url(issued_token()));
    ASSERT_EQ(stream.next()["message_type"], "session_started");
    auto ponged = std::make_shared<os::Semaphore>();
    stream.task().send_ping([ponged](const std::string& error) {
      if (error.empty()) ponged->signal();
    });
    // The peer answers a ping as soon as it reads it, so a frame pushed after
    // the ping was read arrives after any pong.
    ASSERT_TRUE(realtime.wait_for_frames(answer_pings ? 1 : 2, "ping"));
    // session_ended is pushed only after the ping has been read, so once it arrives any pong has
    // already been sent.
    ASSERT_TRUE(realtime.push({{{"text", R"({"message_type":"session_ended"})"}}}));
    ASSERT_EQ(stream.next()["message_type"], "session_ended");
    // A zero wait only checks whether the pong arrived, which it must not when pings are withheld.
    EXPECT_EQ(ponged->wait_for(answer_pings ? kBound : 0ms), answer_pings);
  }
}

}  // namespace
