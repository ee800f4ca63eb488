/*
 * Tests how the account client refreshes its token under concurrent callers and while the
 * signed-in identity changes. The accounts peer is scripted to stall refresh replies before the
 * headers, so a test can sign in, sign out or advance the identity generation while an exchange is
 * in flight, then free it with release_stalls. The checks cover four things: only one refresh runs
 * at a time, session rotation survives concurrent refreshes, replies for a retired identity write
 * nothing back, and the bridge's forwarders return while an exchange is held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "support/entitlements_fixture.h"
#include "support/support_bridge.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::EntitlementsTest;
using ondrix::test::jwt_with_payload;
using ondrix::test::unix_now;

using ConcurrentRefresh = EntitlementsTest;

// Start-up, speech-token retries, the formatter's 401 path, polls and usage
// all want a new token at once when it expires. The service rotates the
// session on every refresh, so a second refresh with the old id would be
// refused and sign the user out.
TEST_F(ConcurrentRefresh, OneExchangeAtATimeSurvivesSessionRotation) {
  sign_in();
  ASSERT_TRUE(peer().add_session(kSession, kDevice));
  // Session rotation plus a 100 ms delay keeps each exchange open long enough for the callers to
  // overlap.
  ASSERT_TRUE(peer().configure({{"rotate_sessions", true}, {"refresh_delay_ms", 100}}));
  // A token that expired a second ago makes every caller need a refresh.
  client->set_entitlement_jwt(jwt_with_payload({{"exp", unix_now() - 1}}));

  constexpr int kThreads = 12;
  // The latch frees all twelve threads at once, so their requests overlap as much as possible.
  std::latch start(kThreads);
  std::vector<std::string> tokens(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // i % 3 gives four threads to each of the three kinds of caller.
      switch (i % 3) {
        case 0:  // a caller that needs a token
          tokens[i] = client->get_entitlement_jwt();
          break;
        case 1:  // a caller whose request was answered 401
          if (auto fresh = client->fetch_entitlement_jwt()) {
            client->set_entitlement_jwt(*fresh);
            tokens[i] = *fresh;
          }
          break;
        default:  // the account refresh
          // A non-empty marker on success lets the emptiness check below cover the async callers
          // as well.
          client->refresh_entitlement_async([&, i](bool ok) { tokens[i] = ok ? "stored" : ""; });
          break;
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) EXPECT_FALSE(tokens[i].empty()) << "caller " << i;
  const json stats = peer().stats();
  // The peer counts overlapping refreshes; a value of 1 means the exchanges ran one after another.
  EXPECT_EQ(stats["max_refresh_active"], 1) << stats.dump();
  const std::string session = settings->get_string("auth.sessionId", "");
  EXPECT_TRUE(peer().sessions().contains(session)) << "still signed in with the live session: " << session;
  EXPECT_FALSE(client->get_entitlement_jwt_cached().empty());
  // After the first exchange retires kSession, each later request has to carry a rotated id.
  const json requests = peer().requests(kRefreshPath);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].value("body", "").find(kSession), std::string::npos)
        << "exchange " << i << " sent the session id the first one retired";
  }
}

TEST_F(ConcurrentRefresh, TokenReadsAndWritesFromManyThreads) {
  // Two valid tokens that differ only in "n" make a torn or mixed read visible.
  const std::string a = jwt_with_payload({{"exp", unix_now() + 600}, {"n", 1}});
  const std::string b = jwt_with_payload({{"exp", unix_now() + 600}, {"n", 2}});
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const std::string seen = client->get_entitlement_jwt_cached();
        EXPECT_TRUE(seen.empty() || seen == a || seen == b) << seen;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    client->set_entitlement_jwt(i % 2 ? a : b);
    // The clears at i = 0, 50, 100 and 150 are why an empty read counts as valid.
    if (i % 50 == 0) client->clear_local_auth_identity_if_needed("test");
  }
  done = true;
  for (auto& t : readers) t.join();
}

// ---- The identity changes while an exchange is on the way -----------------------

using IdentityChange = EntitlementsTest;

TEST_F(IdentityChange, RefreshStartedBeforeASignInWritesNothingBack) {
  sign_in();
  const std::string stale = peer().token(unix_now() + 600);
  // The stalled reply would bring a stale token, a rotated session id and an expiry of 1234.
  ASSERT_TRUE(peer().script("POST", kRefreshPath,
                            {{"stall", "before_headers"},
                             {"body", json{{"entitlement_jwt", stale},
                                           {"auth_session_id", "rotated-stale"},
                                           {"auth_session_expires_at", 1234}}
                                          .dump()}}));
  auto refresh = std::async(std::launch::async, [&] { return client->get_entitlement_jwt(); });
  // The identity changes only once the request has reached the peer, so the change lands
  // mid-exchange.
  ASSERT_TRUE(peer().wait_for_requests(1, kRefreshPath));

  // The new account signs in meanwhile.
  const std::string fresh = jwt_with_payload({{"exp", unix_now() + 600}, {"sub", "new"}});
  // The generation is advanced before the new sign-in, which ties the in-flight exchange to the
  // old identity.
  client->advance_identity_generation();
  sign_in("session-new", kDevice);
  client->set_entitlement_jwt(fresh);
  ASSERT_TRUE(peer().release_stalls());

  EXPECT_EQ(refresh.get(), "") << "the old identity's token is not handed out";
  EXPECT_EQ(settings->get_string("auth.sessionId", ""), "session-new");
  // 0 is the default value; 1234 would mean the stale reply's expiry had been stored.
  EXPECT_EQ(settings->get_int("auth.sessionExpiresAt", -1), 0);
  EXPECT_EQ(client->get_entitlement_jwt_cached(), fresh);
  EXPECT_EQ(keychain_token(), fresh);
}

TEST_F(IdentityChange, RejectionOfTheOldSessionDoesNotSignOutTheNewOne) {
  sign_in();
  // A 401 reply for the old session would otherwise end in a sign-out; here it has to leave the
  // new session alone.
  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"stall", "before_headers"}, {"status", 401}}));
  auto refresh = std::async(std::launch::async, [&] { return client->fetch_entitlement_jwt(); });
  ASSERT_TRUE(peer().wait_for_requests(1, kRefreshPath));

  const std::string fresh = jwt_with_payload({{"exp", unix_now() + 600}});
  client->advance_identity_generation();
  sign_in("session-new", kDevice);
  client->set_entitlement_jwt(fresh);
  ASSERT_TRUE(peer().release_stalls());

  EXPECT_FALSE(refresh.get().has_value());
  EXPECT_EQ(settings->get_string("auth.sessionId", ""), "session-new");
  EXPECT_EQ(keychain_token(), fresh);
}

TEST_F(IdentityChange, RefreshFinishingAfterASignOutLeavesItSignedOut) {
  sign_in();
  ASSERT_TRUE(peer().script(
      "POST", kRefreshPath,
      {{"stall", "before_headers"},
       {"body", json{{"entitlement_jwt", peer().token(unix_now() + 600)}, {"auth_session_id", "rotated-x"}}.dump()}}));
  std::optional<bool> reported;
  auto refresh = std::async(std::launch::async,
                            [&] { client->refresh_entitlement_async([&](bool ok) { reported = ok; }); });
  ASSERT_TRUE(peer().wait_for_requests(1, kRefreshPath));
  // The sign-out happens while the exchange is stalled, so its reply arrives for an identity that
  // is gone.
  client->clear_local_auth_identity_if_needed("signed_out");
  ASSERT_TRUE(peer().release_stalls());
  refresh.get();

  // The callback reports failure, and none of the session, cache or keychain is filled back in.
  EXPECT_EQ(reported, false);
  EXPECT_EQ(settings->get_string("auth.sessionId", "?"), "");
  EXPECT_EQ(client->get_entitlement_jwt_cached(), "");
  EXPECT_EQ(keychain_token(), "");
}

TEST_F(IdentityChange, TokenFetchedForTheOldIdentityIsNotStoredAfterwards) {
  sign_in();
  auto fetched = client->fetch_entitlement_jwt();
  ASSERT_TRUE(fetched.has_value());
  client->advance_identity_generation();  // a sign-out or reset in between
  // The token came from the previous generation, so this store is ignored.
  client->set_entitlement_jwt(*fetched);
  EXPECT_EQ(client->get_entitlement_jwt_cached(), "");
  EXPECT_EQ(keychain_token(), "");

  // A token from an exchange for the identity now signed in is stored.
  auto current = client->fetch_entitlement_jwt();
  ASSERT_TRUE(current.has_value());
  client->set_entitlement_jwt(*current);
  EXPECT_EQ(keychain_token(), *current);
}

// ---- The bridge never holds a caller behind a long exchange -------------------------

using SupportBridgeConcurrency = EntitlementsTest;

TEST_F(SupportBridgeConcurrency, ForwardersDoNotWaitForAnExchangeInFlight) {
  sign_in();
  const std::string cached = jwt_with_payload({{"exp", unix_now() + 600}});
  // The cached token is valid for ten minutes, so the getters below can answer without an
  // exchange.
  client->set_entitlement_jwt(cached);
  zunt::mac::initialize_support_bridge(client.get());
  // The stall holds the exchange open, and the 503 makes it fail once released.
  ASSERT_TRUE(peer().script("POST", kRefreshPath, {{"stall", "before_headers"}, {"status", 503}}));

  std::atomic<bool> finished{false};
  std::thread exchange([&] {
    support::fetch_entitlement_jwt();
    finished = true;
  });
  ASSERT_TRUE(peer().wait_for_requests(1, kRefreshPath));

  EXPECT_EQ(support::get_accounts_url(), peer().base_url());
  EXPECT_EQ(support::get_entitlement_jwt_cached(), cached);
  EXPECT_EQ(support::get_entitlement_jwt(), cached);
  // If the exchange were still blocked while the three forwarders returned, none of them waited
  // for it.
  EXPECT_FALSE(finished.load()) << "the exchange is still held by the stand-in";

  ASSERT_TRUE(peer().release_stalls());
  exchange.join();
  // Resetting the bridge keeps later tests from reaching a client that this fixture destroys.
  zunt::mac::initialize_support_bridge(nullptr);
}

}  // namespace
