/*
 * Checks how the entitlements client gets, caches and forgets its entitlement token against a
 * local accounts peer. The exchange tests post the signed-in session and device to the refresh
 * path. They check the request, session rotation saved to the user settings file, which rejections
 * forget the whole identity, and how failed or bad replies are logged. The cache tests set tokens
 * directly and check that a numeric exp at or before now hides a token in memory, apart from the
 * first read after launch, while the keychain keeps it. The remaining tests clear the identity,
 * keeping a per-account copy, and run a refresh on another thread with a callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/captured_output.h"
#include "support/entitlements_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::EntitlementsTest;
using ondrix::test::jwt_with_payload;
using ondrix::test::jwt_with_payload_text;
using ondrix::test::stderr_of;
using ondrix::test::unix_now;

// ---- The exchange ---------------------------------------------------------------

using SessionRefresh = EntitlementsTest;

// fetch_entitlement_jwt only exchanges: the token it returns is neither cached nor put in the
// keychain, unlike get_entitlement_jwt.
TEST_F(SessionRefresh, SendsSessionDeviceAndPlatformWithoutAuthorizationAndStoresNothing) {
  sign_in();
  auto token = client->fetch_entitlement_jwt();
  ASSERT_TRUE(token.has_value());
  // The returned token carries a payload the client can read.
  EXPECT_TRUE(client->parse_jwt_payload(*token).has_value());

  auto requests = peer().requests(kRefreshPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["body"], R"({"auth_session_id":"session-1","device_id":"device-1","platform":"macos"})");
  const auto& headers = requests[0]["headers"];
  EXPECT_EQ(headers.value("Accept", ""), "application/json");
  EXPECT_EQ(headers.value("Content-Type", ""), "application/json");
  // The refresh identifies itself by session and device in the body, not by header.
  EXPECT_FALSE(headers.contains("Authorization"));

  EXPECT_EQ(client->get_entitlement_jwt_cached(), "");
  EXPECT_EQ(keychain_token(), "");
}

TEST_F(SessionRefresh, MissingSessionOrDeviceMakesNoRequest) {
  struct Case {
    const char* session;
    const char* device;
  };
  // One case each for a missing session, a missing device, and both; sign_in starts each case
  // afresh.
  for (const Case& c : {Case{"", kDevice}, Case{kSession, ""}, Case{"", ""}}) {
    sign_in(c.session, c.device);
    // Seeded with a value so the check proves fetch returned nullopt rather than leaving it
    // untouched.
    std::optional<std::string> token = "unset";
    auto log = stderr_of([&] { token = client->fetch_entitlement_jwt(); });
    EXPECT_FALSE(token.has_value());
    EXPECT_NE(log.find("[Entitlements] Missing auth session or device ID (interactive login required)"),
              std::string::npos)
        << log;
    // get_entitlement_jwt, which exchanges on a miss, gives an empty string for the same reason.
    EXPECT_EQ(client->get_entitlement_jwt(), "");
  }
  // None of the three cases reached the service.
  EXPECT_TRUE(peer().requests(kRefreshPath).empty());
}

TEST_F(SessionRefresh, GetEntitlementJwtStoresTheTokenInMemoryAndKeychain) {
  sign_in();
  const std::string token = client->get_entitlement_jwt();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(keychain_token(), token);
  EXPECT_EQ(client->get_entitlement_jwt_cached(), token);
  EXPECT_EQ(client->get_entitlement_jwt(), token);
  // The second get is answered from memory.
  EXPECT_EQ(peer().requests(kRefreshPath).size(), 1u) << "a cached token needs no exchange";

  // make_client builds a new client over the same keychain, as on a relaunch.
  make_client();  // a relaunch finds it in the keychain
  EXPECT_EQ(client->get_entitlement_jwt_cached(), token);
}

TEST_F(SessionRefresh, RotatedSessionAndExpiryAreWrittenAndSaved) {
  sign_in();
  // 4102444800 exceeds 2147483647, the largest 32-bit int.
  ASSERT_TRUE(peer().configure({{"rotate_sessions", true}, {"session_expires_at", 4102444800LL}}));
  ASSERT_TRUE(client->fetch_entitlement_jwt().has_value());

  EXPECT_EQ(settings->get_string("auth.sessionId", ""), "rotated-1");
  const json saved = user_file();
  ASSERT_TRUE(saved.is_object()) << "the change is saved";
  EXPECT_EQ(saved["auth"]["sessionId"], "rotated-1");
  EXPECT_EQ(saved["auth"]["sessionExpiresAt"], 4102444800LL) << "kept whole, past the range of int";

  // The next exchange sends the rotated id.
  ASSERT_TRUE(client->fetch_entitlement_jwt().has_value());
  auto requests = peer().requests(kRefreshPath);
  ASSERT_EQ(requests.size(), 2u);
  // The recorded body is a JSON string, so it is parsed before the session id is read.
  EXPECT_EQ(json::parse(requests[1]["body"].get<std::string>())["auth_session_id"], "rotated-1");
}

TEST_F(SessionRefresh, UnchangedSessionAndExpiryWriteNothing) {
  sign_in();
  settings->set("auth.sessionExpiresAt", 1900000000);
  // The stored expiry is 1900000000, the value each reply must leave in place.
  const std::string token = peer().token(unix_now() + 600);
  // An empty rotated id, the same expiry, and an expiry given as a float.
  for (const json& reply : {json{{"entitlement_jwt", token}, {"auth_session_id", ""}},
                            json{{"entitlement_jwt", token}, {"auth_session_expires_at", 1900000000}},
                            json{{"entitlement_jwt", token}, {"auth_session_expires_at", 1.5e9}},
                            json{{"entitlement_jwt", token}, {"auth_session_id", kSession}}}) {
    // Each reply becomes the peer's answer for the next refresh. All four return the token yet
    // must leave the settings as they were.
    ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"body", reply.dump()}}));
    EXPECT_EQ(client->fetch_entitlement_jwt(), token) << reply.dump();
    EXPECT_EQ(settings->get_string("auth.sessionId", ""), kSession);
    // The float 1.5e9 is not taken even though it differs from the stored expiry.
    EXPECT_EQ(settings->get_int("auth.sessionExpiresAt", 0), 1900000000);
  }
  // No change means the user settings file was never written.
  EXPECT_FALSE(std::filesystem::exists(user_path())) << "nothing changed, so nothing was saved";
}

TEST_F(SessionRefresh, RejectionRuleDecidesWhetherTheIdentityIsForgotten) {
  struct Case {
    json answer;
    bool forgets;
  };
  // 401 and 403 forget whatever the body. A 404 forgets only when its body names a missing
  // account, a missing user or an inactive session, in any letter case. Other 404s, server errors
  // even with matching words, and connections dropped before headers keep everything.
  const Case cases[] = {
      {{{"status", 401}, {"body", "{}"}}, true},
      {{{"status", 403}, {"body", "forbidden"}}, true},
      {{{"status", 404}, {"body", R"({"error":"Account Not Found"})"}}, true},
      {{{"status", 404}, {"body", "USER NOT FOUND"}}, true},
      {{{"status", 404}, {"body", "the Auth Session Is No Longer Active."}}, true},
      {{{"status", 404}, {"body", "no such route"}}, false},
      {{{"status", 500}, {"body", "account not found"}}, false},
      {{{"drop", "before_headers"}}, false},
  };
  for (const Case& c : cases) {
    sign_in();
    // A user id and an unexpired token are set so forgetting shows in both.
    settings->set("license.userId", "user-7");
    const std::string token = jwt_with_payload({{"exp", unix_now() + 600}});
    client->set_entitlement_jwt(token);
    ASSERT_TRUE(peer().script("POST", kRefreshPath, c.answer));

    // Seeded so the check proves a nullopt result.
    std::optional<std::string> refreshed = "unset";
    auto log = stderr_of([&] { refreshed = client->fetch_entitlement_jwt(); });
    EXPECT_FALSE(refreshed.has_value()) << c.answer.dump();
    // A dropped connection has no status, so its log line is expected with status=0.
    const int status = c.answer.value("status", 0);
    EXPECT_NE(log.find("[Entitlements] Session refresh failed status=" + std::to_string(status) + " body="),
              std::string::npos)
        << log;
    if (c.forgets) {
      EXPECT_EQ(settings->get_string("auth.sessionId", "?"), "") << c.answer.dump();
      EXPECT_EQ(settings->get_string("license.userId", "?"), "") << c.answer.dump();
      EXPECT_EQ(keychain_token(), "") << c.answer.dump();
      EXPECT_EQ(client->get_entitlement_jwt_cached(), "") << c.answer.dump();
      EXPECT_NE(log.find("[Entitlements] Cleared local auth identity state (session_refresh_rejected)"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(settings->get_string("auth.sessionId", ""), kSession) << c.answer.dump();
      EXPECT_EQ(settings->get_string("license.userId", ""), "user-7") << c.answer.dump();
      EXPECT_EQ(keychain_token(), token) << c.answer.dump();
      EXPECT_EQ(client->get_entitlement_jwt_cached(), token) << c.answer.dump();
      EXPECT_EQ(log.find("Cleared local auth identity"), std::string::npos) << log;
    }
  }
}

TEST_F(SessionRefresh, FailedRefreshLogsTheBodyCutTo200Bytes) {
  sign_in();
  // 300 bytes, 200 of 'a' then 100 of 'b'; only the a's may reach the log, followed by three dots.
  const std::string body = std::string(200, 'a') + std::string(100, 'b');
  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"status", 502}, {"body", body}}));
  auto log = stderr_of([&] { client->fetch_entitlement_jwt(); });
  EXPECT_NE(log.find("status=502 body=" + std::string(200, 'a') + "...\n"), std::string::npos) << log;
  // Searching from one past body= skips that word's own b, so any b found comes from the cut tail.
  EXPECT_EQ(log.find('b', log.find("body=") + 1), std::string::npos) << log;

  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"status", 502}, {"body", std::string(200, 'c')}}));
  log = stderr_of([&] { client->fetch_entitlement_jwt(); });
  // A body of exactly 200 bytes is logged whole, with no dots.
  EXPECT_NE(log.find("body=" + std::string(200, 'c') + "\n"), std::string::npos) << log;

  // The service's text cannot add lines of its own.
  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"status", 502}, {"body", "down\n[Entitlements] forged\r"}}));
  log = stderr_of([&] { client->fetch_entitlement_jwt(); });
  // Newline and carriage return are written as backslash escapes, so the forged text stays on the
  // failure line.
  EXPECT_NE(log.find("body=down\\n[Entitlements] forged\\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[Entitlements] forged"), std::string::npos) << log;
}

TEST_F(SessionRefresh, BadReplyIsLoggedWithoutTheTokenAndNothingIsStored) {
  sign_in();
  struct Case {
    std::string body;
    std::string message;
  };
  // The first two fail to parse, one cut short and one with trailing text. The rest parse but lack
  // a string entitlement_jwt at the top level.
  const Case cases[] = {
      {R"({"entitlement_jwt": "secret.token.text")", "[Entitlements] fetch_entitlement_jwt parse error: "},
      {R"({"entitlement_jwt": "secret.token.text"} trailing)", "[Entitlements] fetch_entitlement_jwt parse error: "},
      {R"({"token": "x"})", "[Entitlements] fetch_entitlement_jwt: missing entitlement_jwt in response"},
      {R"({"entitlement_jwt": 42})", "[Entitlements] fetch_entitlement_jwt: missing entitlement_jwt in response"},
      {R"(["secret.token.text"])", "[Entitlements] fetch_entitlement_jwt: missing entitlement_jwt in response"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"body", c.body}}));
    // Seeded so the check proves an empty result.
    std::string token = "unset";
    auto log = stderr_of([&] { token = client->get_entitlement_jwt(); });
    EXPECT_EQ(token, "") << c.body;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // The log must not quote the reply, which holds the token text.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(keychain_token(), "");
    EXPECT_EQ(settings->get_string("auth.sessionId", ""), kSession) << "a bad reply forgets nothing";
  }
}

// ---- The cache ------------------------------------------------------------------

using TokenCache = EntitlementsTest;

TEST_F(TokenCache, ExpiryComesFromThePayload) {
  const int64_t now = unix_now();
  struct Case {
    const char* name;
    std::string token;
    bool readable;
  };
  // Only a numeric exp at or before now hides a token, and exp equal to now already counts as
  // expired. No exp, exp 0, a non-number exp, an unreadable payload and a non-JWT token are all
  // returned.
  const Case cases[] = {
      {"exp this second", jwt_with_payload({{"exp", now}}), false},
      {"exp passed", jwt_with_payload({{"exp", now - 10}}), false},
      {"exp ahead", jwt_with_payload({{"exp", now + 60}}), true},
      {"no exp", jwt_with_payload({{"sub", "u"}}), true},
      {"exp 0", jwt_with_payload({{"exp", 0}}), true},
      {"payload not JSON", jwt_with_payload_text("not json"), true},
      {"exp a string", jwt_with_payload({{"exp", "soon"}}), true},
      {"not a JWT at all", "opaque-token", true},
  };
  for (const Case& c : cases) {
    client->set_entitlement_jwt(c.token);
    // set_entitlement_jwt puts the token in the keychain whatever its payload says.
    EXPECT_EQ(keychain_token(), c.token) << c.name << ": stored whatever its payload";
    EXPECT_EQ(client->get_entitlement_jwt_cached(), c.readable ? c.token : "") << c.name;
    EXPECT_EQ(keychain_token(), c.token) << c.name << ": an expired token stays stored";
  }
}

TEST_F(TokenCache, FirstReadAfterLaunchReturnsAnExpiredKeychainTokenOnce) {
  const std::string expired = jwt_with_payload({{"exp", unix_now() - 3600}});
  // Stored before the client exists, so the client meets it at launch.
  ASSERT_TRUE(keychain->store("entitlement_jwt", expired));
  make_client();
  EXPECT_EQ(client->get_entitlement_jwt_cached(), expired);
  // The first read hands the expired token back once; the second applies the expiry and returns
  // nothing.
  EXPECT_EQ(client->get_entitlement_jwt_cached(), "");
}

TEST_F(TokenCache, ExpiredTokenIsExchangedForAFreshOne) {
  sign_in();
  // Expired one second ago, so get_entitlement_jwt must exchange instead of returning it.
  client->set_entitlement_jwt(jwt_with_payload({{"exp", unix_now() - 1}}));
  const std::string fresh = client->get_entitlement_jwt();
  ASSERT_FALSE(fresh.empty());
  // The fresh token's exp lies in the future.
  EXPECT_GT(client->parse_jwt_payload(fresh)->exp, unix_now());
  EXPECT_EQ(keychain_token(), fresh);
}

TEST_F(TokenCache, EmptyTokenClearsMemoryAndKeychain) {
  client->set_entitlement_jwt(jwt_with_payload({{"exp", unix_now() + 60}}));
  // An empty token clears both copies instead of being stored.
  client->set_entitlement_jwt("");
  EXPECT_EQ(client->get_entitlement_jwt_cached(), "");
  EXPECT_EQ(keychain_token(), "");
}

// ---- Forgetting the identity ------------------------------------------------------

using ClearIdentity = EntitlementsTest;

TEST_F(ClearIdentity, ForgetsTheIdentityAfterSavingTheAccountsCopy) {
  sign_in();
  settings->set("license.accountId", "acct-9");
  settings->set("license.accountName", "Ada");
  settings->set("license.userId", "user-9");
  settings->set_json("auth.sessionExpiresAt", int64_t{1} << 32);  // reads as 0 through int
  settings->set("auth.version", 3);
  settings->set("onboarding.completed", true);
  settings->set("onboarding.completedAt", 1700000000);
  settings->set("onboarding.version", 2);
  client->set_entitlement_jwt(jwt_with_payload({{"exp", unix_now() + 60}}));

  // The reason text is echoed in the log line.
  auto log = stderr_of([&] { client->clear_local_auth_identity_if_needed("test_reason"); });
  EXPECT_NE(log.find("[Entitlements] Cleared local auth identity state (test_reason)"), std::string::npos) << log;

  // The per-account copy is named after license.accountId and holds the values from before the
  // clear. It is parsed without exceptions, so an unreadable file fails is_object instead of
  // throwing.
  const json per_account = json::parse(ondrix::test::read_text(home.zunt_folder() / "user_config_acct-9.json"),
                                       nullptr, false);
  ASSERT_TRUE(per_account.is_object());
  EXPECT_EQ(per_account["license"]["accountName"], "Ada");
  EXPECT_EQ(per_account["auth"]["sessionId"], kSession);

  const json saved = user_file();
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["license"]["accountId"], "");
  EXPECT_EQ(saved["license"]["accountName"], "");
  EXPECT_EQ(saved["license"]["userId"], "");
  EXPECT_EQ(saved["license"]["deviceId"], kDevice) << "the device keeps its id";
  EXPECT_EQ(saved["auth"]["sessionId"], "");
  EXPECT_EQ(saved["auth"]["sessionExpiresAt"], 0);
  // auth.version and onboarding.version come back as 1, not 0.
  EXPECT_EQ(saved["auth"]["version"], 1);
  EXPECT_EQ(saved["onboarding"]["completed"], false);
  EXPECT_EQ(saved["onboarding"]["completedAt"], 0);
  EXPECT_EQ(saved["onboarding"]["version"], 1);
  EXPECT_EQ(keychain_token(), "");
  // The token is gone from memory and keychain alike.
  EXPECT_EQ(client->get_entitlement_jwt_cached(), "");
}

TEST_F(ClearIdentity, NothingStoredSavesNothingButStillRemovesTheToken) {
  // Only onboarding is set: with no account, session or user stored, the clear has nothing to
  // change.
  settings->set("onboarding.completed", true);
  ASSERT_TRUE(keychain->store("entitlement_jwt", "left-over"));
  auto log = stderr_of([&] { client->clear_local_auth_identity_if_needed("nothing_here"); });
  EXPECT_NE(log.find("[Entitlements] Cleared local auth identity state (nothing_here)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(user_path()));
  EXPECT_TRUE(settings->get_bool("onboarding.completed", false)) << "no change, so onboarding stays";
  EXPECT_EQ(keychain_token(), "");
}

// ---- Blocking refresh on a thread of its own ----------------------------------------

using RefreshAsync = EntitlementsTest;

TEST_F(RefreshAsync, ReturnsAfterTheCallbackRanOnAnotherThreadWithTheTokenStored) {
  sign_in();
  std::atomic<bool> called{false};
  std::atomic<bool> ok{false};
  // Plain variables, read only after refresh_entitlement_async has returned.
  std::thread::id callback_thread;
  std::string stored_when_called;
  client->refresh_entitlement_async([&](bool success) {
    callback_thread = std::this_thread::get_id();
    // Reading the keychain inside the callback shows the token was stored before it ran.
    stored_when_called = keychain_token();
    ok = success;
    called = true;
  });
  ASSERT_TRUE(called.load()) << "the call returns only after the callback ran";
  EXPECT_TRUE(ok.load());
  EXPECT_NE(callback_thread, std::this_thread::get_id());
  EXPECT_FALSE(stored_when_called.empty());
  // The cached token matches the one stored.
  EXPECT_EQ(client->get_entitlement_jwt_cached(), stored_when_called);
}

TEST_F(RefreshAsync, EmptyCallbackStillFetchesAndStores) {
  sign_in();
  // An empty std::function is accepted and the refresh still runs.
  client->refresh_entitlement_async({});
  EXPECT_EQ(peer().requests(kRefreshPath).size(), 1u);
  EXPECT_FALSE(keychain_token().empty());
}

TEST_F(RefreshAsync, FailureReportsFalseAndExceptionsFromTheCallbackAreDropped) {
  sign_in();
  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"status", 500}}));
  std::optional<bool> reported;
  // A 500 reply reports false to the callback before the call returns.
  client->refresh_entitlement_async([&](bool success) { reported = success; });
  EXPECT_EQ(reported, false);

  // After the reset the refresh succeeds, so the second callback is reached.
  ASSERT_TRUE(peer().reset());
  // The callback's exception does not escape the call.
  client->refresh_entitlement_async([](bool) { throw std::runtime_error("callback failed"); });
  EXPECT_FALSE(keychain_token().empty()) << "stored before the callback threw";
}

}  // namespace
