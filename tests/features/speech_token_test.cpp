// The speech token a dictation asks the backend for: the request, its two
// attempts and the statuses that allow the second, the one refresh of the
// account token on 401, bodies that hold no token, and the token prefetched
// ahead of the next start with its back-off after failures.

#include <gtest/gtest.h>

#include "common/accounts_peer.h"
#include "common/captured_output.h"
#include "tests/features/dictation_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
constexpr const char* kTokenPath = "/v1/eleven/token";

class SpeechTokenTest : public ondrix::test::DictationTest {
 protected:
  static void SetUpTestSuite() {
    ondrix::test::PeerOptions options;
    options.token_key = ondrix::test::random_token_key();
    backend_ = std::make_unique<ondrix::test::AccountsPeer>(options);
  }
  static void TearDownTestSuite() { backend_.reset(); }
  void SetUp() override {
    DictationTest::SetUp();
    ASSERT_TRUE(backend_->ok());
    ASSERT_TRUE(backend_->reset());
  }

  // A dictation signed in with a token the backend issued. The start's
  // connect asks for the speech token, and ends the start once it is done
  // (the realtime service is not reachable here); what it logged is
  // returned.
  std::string dictate_once(json settings = json::object()) {
    auto& dictation = make_feature(backend_->base_url(), std::move(settings), true, backend_->token());
    ondrix::test::CapturedOutput captured;
    EXPECT_TRUE(dictation.start());
    EXPECT_TRUE(messages().wait_for_state("idle", 30s));
    finish_background_work();
    return captured.stop();
  }
  static json token_requests() { return backend_->requests(kTokenPath); }

  static std::unique_ptr<ondrix::test::AccountsPeer> backend_;
};

std::unique_ptr<ondrix::test::AccountsPeer> SpeechTokenTest::backend_;

TEST_F(SpeechTokenTest, RequestCarriesTheAccountTokenAndTheClientsSessionToken) {
  const std::string log = dictate_once({{"privacy", {{"noStorage", true}}}});
  EXPECT_NE(log.find("[STT_DIAG] token_fetch_ok latency_ms="), std::string::npos) << log;
  EXPECT_NE(log.find("[STT_DIAG] token_fetch source=network success=1"), std::string::npos) << log;
  const json requests = token_requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& headers = requests[0]["headers"];
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], "{}");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers["Content-Type"], "application/json");
  EXPECT_EQ(headers["Authorization"], "Bearer " + entitlements().get_entitlement_jwt_cached());
  const std::string session_token = headers["X-ZUNT-TOKEN"];
  EXPECT_EQ(session_token.size(), 64u);
  EXPECT_EQ(session_token.find_first_not_of("0123456789abcdef"), std::string::npos) << session_token;
  EXPECT_EQ(headers["X-ZUNT-NO-STORE"], "1");
  EXPECT_EQ(backend_->realtime_tokens().size(), 1u);
}

struct Answers {
  const char* name;
  json script;               // the token route's answers, in order
  std::size_t requests;      // how many the dictation makes
  const char* log_line;      // what it logs at the end
  std::vector<const char*> retries;  // the retry lines logged
};

class SpeechTokenAnswers : public SpeechTokenTest, public testing::WithParamInterface<Answers> {};

TEST_P(SpeechTokenAnswers, DecideTheAttempts) {
  const Answers& a = GetParam();
  ASSERT_TRUE(backend_->script("POST", kTokenPath, a.script));
  const std::string log = dictate_once();
  EXPECT_EQ(token_requests().size(), a.requests);
  EXPECT_NE(log.find(a.log_line), std::string::npos) << log;
  size_t retries = 0;
  for (size_t at = log.find("[STT_DIAG] token_fetch_retry"); at != std::string::npos;
       at = log.find("[STT_DIAG] token_fetch_retry", at + 1)) {
    ++retries;
  }
  EXPECT_EQ(retries, a.retries.size()) << log;
  for (const char* retry : a.retries) EXPECT_NE(log.find(retry), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SpeechTokenAnswers,
    testing::Values(
        Answers{"BusyThenServed", json::array({{{"status", 503}}, {{"pass", true}}}), 2,
                "[STT_DIAG] token_fetch_ok latency_ms=", {"[STT_DIAG] token_fetch_retry attempt=1 status=503 error="}},
        Answers{"BusyTwice", {{"status", 503}}, 2, "[STT_DIAG] token_fetch_failed reason=http_status status=503",
                {"token_fetch_retry attempt=1 status=503", "token_fetch_retry attempt=2 status=503"}},
        Answers{"NotImplementedEndsAtOnce", {{"status", 501}}, 1,
                "[STT_DIAG] token_fetch_failed reason=http_status status=501", {}},
        Answers{"NotJson", {{"status", 200}, {"body", "token=abc"}}, 1,
                "[STT_DIAG] token_fetch_failed reason=invalid_body latency_ms=", {}},
        Answers{"TokenNotAString", {{"status", 200}, {"body", R"({"token": 42})"}}, 1,
                "[STT_DIAG] token_fetch_failed reason=invalid_body", {}},
        Answers{"EmptyToken", {{"status", 200}, {"body", R"({"token": ""})"}}, 1,
                "[STT_DIAG] token_fetch_failed reason=empty_token latency_ms=", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechTokenTest, RefusedAccountTokenIsRefreshedOnceAndTheRequestRepeated) {
  // A signed-in device: the refresh loop asks for a token at once, and the
  // account client can refresh its token with the sign-in session.
  json signed_in = {{"auth", {{"sessionId", "session-1"}}},
                    {"license", {{"deviceId", "device-1"}}},
                    {"backend", {{"accountsUrl", backend_->base_url()}}}};
  ASSERT_TRUE(backend_->script("POST", kTokenPath, json::array({{{"status", 401}}, {{"pass", true}}})));
  ondrix::test::CapturedOutput captured;
  make_feature(backend_->base_url(), signed_in, true, backend_->token());
  ASSERT_TRUE(backend_->wait_for_requests(1, "/v1/auth/session/refresh"));
  // The refused request is repeated with the refreshed account token.
  auto repeated = [&] {
    const json requests = token_requests();
    for (const auto& r : requests) {
      if (r["headers"]["Authorization"] != requests[0]["headers"]["Authorization"]) return true;
    }
    return false;
  };
  for (std::size_t seen = 1; !repeated() && backend_->wait_for_requests(seen + 1, kTokenPath, 10s); ++seen) {
  }
  EXPECT_TRUE(repeated());
  finish_background_work();
  const std::string log = captured.stop();
  EXPECT_NE(log.find("[STT_DIAG] token_fetch_ok latency_ms="), std::string::npos) << log;
  EXPECT_EQ(log.find("token_fetch_failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("attempt=2"), std::string::npos) << "the repeat belongs to the first attempt\n" << log;
  EXPECT_EQ(backend_->requests("/v1/auth/session/refresh").size(), 1u);
}

TEST_F(SpeechTokenTest, NoSpeechTokenEndsTheStartAndBacksOffThePrefetch) {
  ASSERT_TRUE(backend_->script("POST", kTokenPath, {{"status", 400}}));
  ondrix::test::CapturedOutput out(ondrix::test::CapturedOutput::Stream::standard_output);
  dictate_once();
  const std::string log = out.stop();
  EXPECT_NE(log.find("[VoiceToText] Token prefetch backoff set to 2000ms (reason=start_token_fetch_failed, step=1)"),
            std::string::npos)
      << log;
  const auto overlay = messages().payloads("OVERLAY_STATE");
  ASSERT_GE(overlay.size(), 3u);
  EXPECT_EQ(overlay[overlay.size() - 2], (json{{"state", "error"}, {"error_label", "Connection issue"}}));
}

TEST_F(SpeechTokenTest, SignedInDeviceGetsATokenAheadAndTheStartUsesIt) {
  json device = {{"license", {{"deviceId", "device-1"}}}};
  auto& dictation = make_feature(backend_->base_url(), device, true, backend_->token());
  // The refresh loop's first pass prefetches.
  ASSERT_TRUE(backend_->wait_for_requests(1, kTokenPath));
  finish_background_work();
  const std::size_t before = token_requests().size();
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(messages().wait_for_state("idle", 30s));
  finish_background_work();
  const std::string log = captured.stop();
  // Unless the preflight took the token first, the start used it.
  if (token_requests().size() == before) {
    EXPECT_NE(log.find("[STT_DIAG] token_fetch source=prefetch success=1"), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find("[STT_DIAG] token_fetch source="), std::string::npos) << log;
  }
}

TEST_F(SpeechTokenTest, DroppingTheAccountsSessionForgetsTheTokenAtHand) {
  json device = {{"license", {{"deviceId", "device-1"}}}};
  auto& dictation = make_feature(backend_->base_url(), device, true, backend_->token());
  ASSERT_TRUE(backend_->wait_for_requests(1, kTokenPath));
  finish_background_work();
  // The account signs out (or the local data is reset): its token goes.
  dictation.drop_account_session();
  entitlements().set_entitlement_jwt(backend_->token());
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(messages().wait_for_state("idle", 30s));
  finish_background_work();
  const std::string log = captured.stop();
  EXPECT_NE(log.find("[STT_DIAG] token_fetch source=network"), std::string::npos) << log;
  EXPECT_EQ(log.find("source=prefetch"), std::string::npos) << log;
}

TEST_F(SpeechTokenTest, StalledBackendIsGivenUpOnAfterBothAttempts) {
  ASSERT_TRUE(backend_->script("POST", kTokenPath, {{"stall", "before_headers"}}));
  const std::string log = dictate_once();
  EXPECT_EQ(token_requests().size(), 2u);
  EXPECT_NE(log.find("[STT_DIAG] token_fetch_retry attempt=2 status=0"), std::string::npos) << log;
  EXPECT_NE(log.find("[STT_DIAG] token_fetch_failed reason=http_status status=0"), std::string::npos) << log;
  ASSERT_TRUE(backend_->release_stalls());
}

}  // namespace
