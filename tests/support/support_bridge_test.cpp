/*
 * Checks the support-layer forwarders in two states. With no client registered, every getter
 * answers empty and the async refresh reports false. With an EntitlementsClient registered through
 * initialize_support_bridge, each forwarder matches the client's own answer until nullptr clears
 * the registration. A table test also checks that support::parse_jwt_payload and the client's
 * parse_jwt_payload agree on exp and keep the whole token. Each test sets the registration itself
 * before asserting.
 */
#include "support/support_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/entitlements_fixture.h"

namespace {

using nlohmann::json;
using ondrix::test::jwt_with_payload;
using ondrix::test::jwt_with_payload_text;

TEST(JwtPayload, DecodesExpAndKeepsTheWholeToken) {
  struct Case {
    const char* name;
    std::string token;
    std::optional<int64_t> exp;  // nullopt: no value
  };
  const std::string good = jwt_with_payload({{"exp", 1900000000}, {"sub", "u"}});
  // A missing exp still parses, with exp 0. A float is truncated, so 1900000000.9 becomes
  // 1900000000, and true becomes 1. A string or null exp rejects the whole token, as does any
  // malformed piece count or payload.
  const Case cases[] = {
      {"exp", good, 1900000000},
      {"no exp", jwt_with_payload({{"sub", "u"}}), 0},
      {"float exp truncated", jwt_with_payload({{"exp", 1900000000.9}}), 1900000000},
      {"boolean exp", jwt_with_payload({{"exp", true}}), 1},
      {"negative exp", jwt_with_payload({{"exp", -5}}), -5},
      {"exp a string", jwt_with_payload({{"exp", "1900000000"}}), std::nullopt},
      {"exp null", jwt_with_payload({{"exp", nullptr}}), std::nullopt},
      {"payload an array", jwt_with_payload(json::array({1})), std::nullopt},
      {"payload not JSON", jwt_with_payload_text("{exp:1}"), std::nullopt},
      {"payload not base64url", "a.b*c.d", std::nullopt},
      {"empty payload", "a..c", std::nullopt},
      {"trailing dot", good + ".", std::nullopt},
      {"two pieces", "a.b", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto state = support::parse_jwt_payload(c.token);
    // Presence must match before either optional is dereferenced, so a parse that should fail ends
    // the case here.
    ASSERT_EQ(state.has_value(), c.exp.has_value()) << c.name;
    if (!state) continue;
    EXPECT_EQ(state->exp, *c.exp) << c.name;
    EXPECT_EQ(state->jwt, c.token) << c.name;
    // The client's parser is checked only on tokens the support parser accepts, and it must accept
    // them too with the same fields.
    auto converted = zunt::mac::EntitlementsClient::parse_jwt_payload(c.token);
    ASSERT_TRUE(converted.has_value()) << c.name;
    EXPECT_EQ(converted->exp, state->exp);
    EXPECT_EQ(converted->jwt, state->jwt);
  }
}

TEST(SupportBridgeUnregistered, ForwardersAnswerEmptyAtOnce) {
  // Passing nullptr clears any client an earlier test left registered.
  zunt::mac::initialize_support_bridge(nullptr);
  EXPECT_FALSE(support::get_backend_url().has_value());
  EXPECT_FALSE(support::get_accounts_url().has_value());
  EXPECT_FALSE(support::get_commands_url().has_value());
  EXPECT_FALSE(support::fetch_entitlement_jwt().has_value());
  EXPECT_FALSE(support::fetch_usage_summary().has_value());
  EXPECT_EQ(support::get_entitlement_jwt_cached(), "");
  EXPECT_EQ(support::get_entitlement_jwt(), "");
  // With no client this must return without effect and without crashing.
  support::set_entitlement_jwt("ignored");
  std::optional<bool> reported;
  std::thread::id thread;
  support::refresh_entitlement_async([&](bool ok) {
    reported = ok;
    thread = std::this_thread::get_id();
  });
  // The callback has already run when the call returns, with false.
  EXPECT_EQ(reported, false);
  EXPECT_EQ(thread, std::this_thread::get_id()) << "called at once, on the caller's thread";
  // An empty callback must also be tolerated.
  support::refresh_entitlement_async({});
}

using SupportBridge = ondrix::test::EntitlementsTest;

TEST_F(SupportBridge, ForwardsToTheRegisteredClientUntilUnregistered) {
  // The fixture's sign_in runs first, so the client holds a token for the forwarders to return.
  sign_in();
  zunt::mac::initialize_support_bridge(client.get());
  EXPECT_EQ(support::get_accounts_url(), client->get_accounts_url());
  EXPECT_EQ(support::get_backend_url(), client->get_backend_url());
  EXPECT_EQ(support::get_commands_url(), client->get_commands_url());

  const std::string token = support::get_entitlement_jwt();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(support::get_entitlement_jwt_cached(), token);
  EXPECT_TRUE(support::fetch_usage_summary().has_value());

  auto fetched = support::fetch_entitlement_jwt();
  ASSERT_TRUE(fetched.has_value());
  // Setting the fetched token through the bridge reaches the client's storage, as keychain_token
  // shows.
  support::set_entitlement_jwt(*fetched);
  EXPECT_EQ(keychain_token(), *fetched);

  std::optional<bool> reported;
  support::refresh_entitlement_async([&](bool ok) { reported = ok; });
  EXPECT_EQ(reported, true);

  // The client object still exists, but after unregistering the forwarders answer empty again.
  zunt::mac::initialize_support_bridge(nullptr);
  EXPECT_EQ(support::get_entitlement_jwt_cached(), "");
  EXPECT_FALSE(support::get_accounts_url().has_value());
}

}  // namespace
