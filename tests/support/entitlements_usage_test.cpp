/*
 * Tests the client's usage-summary fetch against the scripted peer. It checks that eleven counters
 * are read from a JSON object, that bad values and bad replies are rejected, and that a 401 leads
 * to one token refresh and one retry. Each test signs in through the fixture, scripts the peer's
 * answer, and calls fetch_usage_summary. It then checks both the returned optional and the
 * requests the peer recorded.
 */
#include <gtest/gtest.h>

#include "support/entitlements_fixture.h"

namespace {

using nlohmann::json;
using ondrix::test::EntitlementsTest;
using zunt::mac::UsageSummary;

using UsageFetch = EntitlementsTest;

// The keys are in the same order as the UsageSummary fields the first test builds. Each field gets
// its own number, so a field read from the wrong key shows up.
const json kFullUsage = {{"period_start", 1700000000}, {"period_end", 1702592000}, {"stt_ms", 120000},
                         {"tts_chars", 5400},          {"tts_ms", 61000},          {"smart_cmd_tokens", 900},
                         {"words", 1500},              {"stt_words", 1000},        {"tts_words", 400},
                         {"smart_cmd_words", 100},     {"time_saved_minutes", 42}};

TEST_F(UsageFetch, ReadsTheElevenCountersWithTheBearerToken) {
  sign_in();
  ASSERT_TRUE(peer().configure({{"usage", kFullUsage}}));
  auto usage = client->fetch_usage_summary();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(*usage, (UsageSummary{1700000000, 1702592000, 120000, 5400, 61000, 900, 1500, 1000, 400, 100, 42}));

  auto requests = peer().requests(kUsagePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"].value("Accept", ""), "application/json");
  EXPECT_EQ(requests[0]["headers"].value("Authorization", ""), "Bearer " + client->get_entitlement_jwt_cached());
}

TEST_F(UsageFetch, MissingKeysReadAsZeroFloatsTruncateAndBooleansCount) {
  sign_in();
  // Each value tests one conversion rule: 2.9 truncates to 2, true counts as 1, -3 stays negative,
  // the unknown "extra" key is ignored, and every key left out reads as zero in a default
  // UsageSummary.
  ASSERT_TRUE(peer().configure({{"usage", {{"stt_ms", 2.9}, {"words", true}, {"tts_words", -3}, {"extra", "x"}}}}));
  auto usage = client->fetch_usage_summary();
  ASSERT_TRUE(usage.has_value());
  UsageSummary expected;
  expected.stt_ms = 2;
  expected.words = 1;
  expected.tts_words = -3;
  EXPECT_EQ(*usage, expected);
}

TEST_F(UsageFetch, AnyBadValueOrBadReplyGivesNoSummary) {
  sign_in();
  // A string of digits, null, an array and an object must each fail. They are tried at both the
  // first and the last key.
  const json bad_values[] = {"12", nullptr, json::array({1}), json::object()};
  for (const char* key : {"period_start", "time_saved_minutes"}) {
    for (const json& value : bad_values) {
      json usage = kFullUsage;
      usage[key] = value;
      ASSERT_TRUE(peer().configure({{"usage", usage}}));
      EXPECT_FALSE(client->fetch_usage_summary().has_value()) << key << " = " << value.dump();
    }
  }
  // A scripted answer takes the place of the configured usage. A non-object body, bad JSON, an
  // empty body, status 500 or 201 even with a valid body, and a connection dropped before headers
  // all give no summary.
  for (const json& answer : {json{{"body", "[1, 2]"}}, json{{"body", "{not json"}}, json{{"body", ""}},
                             json{{"status", 500}, {"body", kFullUsage.dump()}},
                             json{{"status", 201}, {"body", kFullUsage.dump()}}, json{{"drop", "before_headers"}}}) {
    ASSERT_TRUE(peer().script("GET", kUsagePath, answer));
    EXPECT_FALSE(client->fetch_usage_summary().has_value()) << answer.dump();
  }
}

TEST_F(UsageFetch, Unauthorized401RefreshesOnceAndRetriesOnce) {
  sign_in();
  ASSERT_TRUE(peer().configure({{"usage", kFullUsage}}));
  const std::string rejected = client->get_entitlement_jwt();
  // The array script answers the first usage request with 401 and the second with the full body.
  // The rejected token is the one fetched just above.
  ASSERT_TRUE(peer().script("GET", kUsagePath, json::array({{{"status", 401}}, {{"body", kFullUsage.dump()}}})));

  auto usage = client->fetch_usage_summary();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->time_saved_minutes, 42);
  auto requests = peer().requests(kUsagePath);
  ASSERT_EQ(requests.size(), 2u);
  const std::string fresh = client->get_entitlement_jwt_cached();
  EXPECT_NE(fresh, rejected);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + rejected);
  EXPECT_EQ(requests[1]["headers"]["Authorization"], "Bearer " + fresh);
  EXPECT_EQ(peer().requests(kRefreshPath).size(), 2u) << "the first token, then one refresh";
}

TEST_F(UsageFetch, SecondUnauthorizedAnswerIsFinal) {
  sign_in();
  client->get_entitlement_jwt();
  // A single scripted object answers every usage request, so the retry also gets 401. The counts
  // show one retry and no second refresh.
  ASSERT_TRUE(peer().script("GET", kUsagePath, {{"status", 401}}));
  EXPECT_FALSE(client->fetch_usage_summary().has_value());
  EXPECT_EQ(peer().requests(kUsagePath).size(), 2u);
  EXPECT_EQ(peer().requests(kRefreshPath).size(), 2u);
}

TEST_F(UsageFetch, FailedRefreshLeavesThe401Standing) {
  sign_in();
  client->get_entitlement_jwt();
  ASSERT_TRUE(peer().script("GET", kUsagePath, {{"status", 401}}));
  // The refresh answers 503, so there is no new token and the usage request is not sent again.
  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"status", 503}}));
  EXPECT_FALSE(client->fetch_usage_summary().has_value());
  EXPECT_EQ(peer().requests(kUsagePath).size(), 1u);
}

// There is no sign_in, so there is no token, and the fetch gives up before contacting the peer.
TEST_F(UsageFetch, NoTokenMeansNoRequest) {
  EXPECT_FALSE(client->fetch_usage_summary().has_value());
  EXPECT_TRUE(peer().requests().empty());
}

}  // namespace
