// The synthesis tokens of the text-to-speech service: the reservation's
// request and reply, the one account-token refresh on 401 that resends the
// same reservation, and the preview token.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "common/captured_output.h"
#include "common/refused_port.h"
#include "features/text_to_speech/tts_tokens.h"
#include "tests/features/tts_backend_fixture.h"

namespace {

using namespace std::chrono;
using json = nlohmann::json;
using zunt::mac::tts_detail::TtsTimePoint;
using zunt::mac::tts_detail::TtsTokenReservation;
constexpr const char* kTokenPath = "/v1/tts/token";

// reserve asks with fixed figures: a voice, speed 1.25, mode "Speak", 11 characters and 2 words.
// The base defaults to the fixture's backend, and a test can pass another base.
class TtsTokens : public ondrix::test::TtsBackendTest {
 protected:
  bool reserve(TtsTokenReservation& reservation, std::string& error, const std::string& base = base_url()) {
    return zunt::mac::tts_detail::fetch_tts_reservation(http(), account(), settings(), base, "en-US-Chirp3-HD-Aoede",
                                                        1.25f, "Speak", 11, 2, reservation, error);
  }
};

TEST_F(TtsTokens, ReservationSendsItsFiguresWithOneIdempotencyKey) {
  // No-storage privacy must show up as the X-ZUNT-NO-STORE header.
  make_services({{"privacy", {{"noStorage", true}}}});
  TtsTokenReservation reservation;
  std::string error;
  ASSERT_TRUE(reserve(reservation, error)) << error;

  const json issued = backend().tts_reservations();
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(reservation.reservation_id, issued[0]["reservation_id"]);
  EXPECT_EQ(reservation.access_token, issued[0]["access_token"]);
  // The reply's exp and reservation_exp are whole seconds since the epoch, read into the
  // reservation's time points.
  EXPECT_EQ(reservation.expires_at, TtsTimePoint{seconds{issued[0]["exp"].get<int64_t>()}});
  EXPECT_EQ(reservation.reservation_expires_at, TtsTimePoint{seconds{issued[0]["reservation_exp"].get<int64_t>()}});

  const json requests = backend().requests(kTokenPath);
  ASSERT_EQ(requests.size(), 1u);
  const json& headers = requests[0]["headers"];
  const std::string body_text = requests[0]["body"];
  const json body = json::parse(body_text);
  // Re-dumping the parsed body must give back the sent text exactly. nlohmann's default object
  // keeps its keys sorted, so this proves the body is compact and in key order.
  EXPECT_EQ(body_text, body.dump()) << "compact, keys in sorted order";
  // The mode "Speak" arrives as "streaming". 1.25 is exact in a float, so it compares equal once
  // widened to double.
  EXPECT_EQ(body, (json{{"text_len", 11},
                        {"word_count", 2},
                        {"voice_id", "en-US-Chirp3-HD-Aoede"},
                        {"speed", 1.25},
                        {"mode", "streaming"},
                        {"idempotency_key", issued[0]["idempotency_key"]}}));
  // One idempotency key, sent in both the header and the body.
  EXPECT_EQ(headers["Idempotency-Key"], body["idempotency_key"]);
  EXPECT_EQ(body["idempotency_key"].get<std::string>().size(), 32u);
  EXPECT_EQ(headers["Content-Type"], "application/json");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers["Authorization"], "Bearer " + account().get_entitlement_jwt_cached());
  EXPECT_EQ(headers["X-ZUNT-TOKEN"], http().session_token());
  EXPECT_EQ(headers["X-ZUNT-NO-STORE"], "1");
}

TEST_F(TtsTokens, RefusedAccountTokenIsRefreshedOnceAndTheSameReservationResent) {
  const std::string before = account().get_entitlement_jwt_cached();
  // The first reservation gets 401 and the next one passes.
  ASSERT_TRUE(backend().script("POST", kTokenPath, json::array({{{"status", 401}}, {{"pass", true}}})));
  TtsTokenReservation reservation;
  std::string error;
  ASSERT_TRUE(reserve(reservation, error)) << error;

  const json requests = backend().requests(kTokenPath);
  ASSERT_EQ(requests.size(), 2u);
  // The resent request repeats the body and the idempotency key, and only the Authorization header
  // changes, to the refreshed account token.
  EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
  EXPECT_EQ(requests[0]["headers"]["Idempotency-Key"], requests[1]["headers"]["Idempotency-Key"]);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + before);
  const std::string fresh = account().get_entitlement_jwt_cached();
  EXPECT_NE(fresh, before);
  EXPECT_EQ(requests[1]["headers"]["Authorization"], "Bearer " + fresh);
  EXPECT_EQ(backend().stats()["refreshes"], 1);
  // Two requests but only one reservation, as the repeated idempotency key would give.
  EXPECT_EQ(backend().tts_reservations().size(), 1u);
}

TEST_F(TtsTokens, SecondRefusalIsFinal) {
  // One scripted 401 answers every request, so the request resent after the refresh is refused
  // too.
  ASSERT_TRUE(backend().script("POST", kTokenPath, {{"status", 401}, {"body", R"({"detail": "token revoked"})"}}));
  TtsTokenReservation reservation;
  std::string error;
  EXPECT_FALSE(reserve(reservation, error));
  EXPECT_EQ(error, "token revoked");
  // Two requests and one refresh: a second 401 brings no further refresh, and the error is the
  // service's own detail text.
  EXPECT_EQ(backend().requests(kTokenPath).size(), 2u);
  EXPECT_EQ(backend().stats()["refreshes"], 1);
}

TEST_F(TtsTokens, WithoutAnAccountNothingIsAsked) {
  // Without sign-in the reservation fails before any request is sent.
  make_services(json::object(), /*signed_in=*/false);
  TtsTokenReservation reservation;
  std::string error;
  EXPECT_FALSE(reserve(reservation, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(backend().requests(kTokenPath).empty());
}

TEST_F(TtsTokens, UnreachableServiceReportsTheTransportError) {
  // RefusedPort yields a local port where connections are refused.
  ondrix::test::RefusedPort refused;
  TtsTokenReservation reservation;
  std::string error;
  EXPECT_FALSE(reserve(reservation, error, "http://127.0.0.1:" + std::to_string(refused.port())));
  EXPECT_FALSE(error.empty());
  // The error is the transport's own text, not the "(HTTP 0)" fallback, just as extract_http_error
  // gives for status 0.
  EXPECT_EQ(error.find("(HTTP 0)"), std::string::npos) << error;
}

// One scripted reply and what reserve must make of it: the result, the error text, and the id and
// expiry left in the reservation.
struct ReplyCase {
  const char* name;
  json answer;
  bool ok;
  const char* error;           // expected error, or its beginning when `error_is_prefix`
  bool error_is_prefix;
  const char* reservation_id;  // what the reservation holds afterwards
  TtsTimePoint expires_at;
};

// Lets gtest name a failing case by its name instead of printing its bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class TtsTokenReplies : public TtsTokens, public testing::WithParamInterface<ReplyCase> {};

TEST_P(TtsTokenReplies, DecideTheOutcome) {
  const ReplyCase& c = GetParam();
  ASSERT_TRUE(backend().script("POST", kTokenPath, c.answer));
  TtsTokenReservation reservation;
  std::string error;
  EXPECT_EQ(reserve(reservation, error), c.ok);
  if (c.error_is_prefix) {
    // rfind with position 0 matches only at the start, so this checks that the error begins with
    // the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  } else {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(reservation.reservation_id, c.reservation_id);
  EXPECT_EQ(reservation.expires_at, c.expires_at);
  // No case's reply carries reservation_expires_at, so that field stays at the epoch every time.
  EXPECT_EQ(reservation.reservation_expires_at, TtsTimePoint{});
}

// 2030-01-01 09:30 UTC, the instant the ExpiryWithOffset reply names as 11:30+02:00.
const TtsTimePoint kNineThirty = sys_days{2030y / January / 1} + hours{9} + minutes{30};

INSTANTIATE_TEST_SUITE_P(
    Replies, TtsTokenReplies,
    testing::Values(
        ReplyCase{"OnlyAnAccessToken", {{"body", R"({"access_token": "t"})"}}, true, "", false, "", {}},
        ReplyCase{"OnlyAReservation", {{"body", R"({"reservation_id": "r-9"})"}}, false,
                  "TTS token response missing access_token", false, "r-9", {}},
        ReplyCase{"AnArray", {{"body", R"(["access_token"])"}}, false, "Failed to parse TTS token response: ", true, "",
                  {}},
        ReplyCase{"NotJson", {{"body", "token=abc"}}, false, "Failed to parse TTS token response: ", true, "", {}},
        ReplyCase{"TokenNotAString", {{"body", R"({"access_token": 7})"}}, false,
                  "Failed to parse TTS token response: ", true, "", {}},
        ReplyCase{"Created", {{"status", 201}, {"body", R"({"access_token": "t"})"}}, false,
                  "Failed to fetch Google TTS token (HTTP 201)", false, "", {}},
        ReplyCase{"DetailText", {{"status", 422}, {"body", R"({"detail": "text too long"})"}}, false, "text too long",
                  false, "", {}},
        ReplyCase{"EmptyServerError", {{"status", 500}}, false, "Failed to fetch Google TTS token (HTTP 500)", false, "",
                  {}},
        ReplyCase{"ExpiryWithOffset",
                  {{"body", R"({"access_token": "t", "expires_at": "2030-01-01T11:30:00.000+02:00"})"}}, true, "",
                  false, "", kNineThirty},
        ReplyCase{"UnreadableExpiry", {{"body", R"({"access_token": "t", "expires_at": "soon"})"}}, true, "", false,
                  "", {}},
        ReplyCase{"ExpiryOfAnotherKind", {{"body", R"({"access_token": "t", "expires_at": 1893490200})"}}, true, "",
                  false, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TtsTokens, NullExpiriesAreLoggedAndDoNotMatter) {
  ASSERT_TRUE(backend().script(
      "POST", kTokenPath, {{"body", R"({"access_token": "t", "expires_at": null, "reservation_expires_at": null})"}}));
  TtsTokenReservation reservation;
  std::string error;
  // Capture begins after scripting, so the log holds only what reserve prints.
  ondrix::test::CapturedOutput captured;
  EXPECT_TRUE(reserve(reservation, error));
  const std::string log = captured.stop();
  EXPECT_NE(log.find("[TTS] Token response: expires_at is null\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[TTS] Token response: reservation_expires_at is null\n"), std::string::npos) << log;
}

TEST_F(TtsTokens, PreviewTokenAsksWithoutKeyOrStoragePreference) {
  // No-storage is set here only to show that the preview request ignores it.
  make_services({{"privacy", {{"noStorage", true}}}});
  std::string token;
  std::string error;
  ASSERT_TRUE(zunt::mac::tts_detail::fetch_tts_preview_token(http(), account(), base_url(), "en-US-Chirp3-HD-Aoede",
                                                             0.85f, 40, token, error))
      << error;
  EXPECT_FALSE(token.empty());
  const json requests = backend().requests("/v1/tts/preview-token");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
            (json{{"text_len", 40}, {"voice_id", "en-US-Chirp3-HD-Aoede"}, {"speed", static_cast<double>(0.85f)}}));
  // A preview asks without an idempotency key and without the no-store header.
  EXPECT_FALSE(requests[0]["headers"].contains("Idempotency-Key"));
  EXPECT_FALSE(requests[0]["headers"].contains("X-ZUNT-NO-STORE"));

  // An empty object lacks access_token, so the second preview request must fail with that message.
  ASSERT_TRUE(backend().script("POST", "/v1/tts/preview-token", {{"body", "{}"}}));
  EXPECT_FALSE(zunt::mac::tts_detail::fetch_tts_preview_token(http(), account(), base_url(), "v", 1.0f, 1, token,
                                                              error));
  EXPECT_EQ(error, "TTS preview token response missing access_token");
}

}  // namespace
