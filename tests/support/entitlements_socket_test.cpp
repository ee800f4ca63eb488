/*
 * Exercises the entitlements client's realtime socket against a local test peer that records
 * handshakes, frames and closes, and can push frames or drop connections on command. Each test
 * starts the client's worker with a callback, drives the peer, then checks three things: what
 * reached the callback, what the peer saw, and what the client wrote to captured output. The
 * fixture hands the client the peer's token and shortens the socket's waits, so reconnect and
 * staleness rules can be checked in seconds. TearDown stops the worker before the fixture's
 * members go away. A second fixture repeats the path over wss and https with a test certificate
 * authority.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/captured_output.h"
#include "common/test_authority.h"
#include "common/thread_count.h"
#include "support/entitlements_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::EntitlementsTest;
using ondrix::test::thread_count;
using zunt::mac::EntitlementsClient;

// Path the client's handshake targets; tests match the peer's recorded requests and the logged URL
// against it.
constexpr const char* kSocketPath = "/v1/ws/entitlements";

// What the event callback received, in order.
class Events {
 public:
  // The callback captures this object, so the Events must outlive any worker holding it. Each call
  // records the event and its thread under the lock and wakes waiters.
  EntitlementsClient::RealtimeCallback callback() {
    return [this](const std::string& type, const json& payload) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.emplace_back(type, payload);
      // The thread ids let tests check that events arrive on the worker, not on the test thread.
      threads_.push_back(std::this_thread::get_id());
      // Notifying after the append, still under the lock, lets a waiter's predicate see the new
      // count as soon as it wakes.
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate form covers events that arrived before the wait began and also spurious
    // wakeups. It returns false on timeout, so an ASSERT fails instead of hanging.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  }
  std::vector<std::pair<std::string, json>> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies under the lock, since the worker may still be appending while the test reads.
    return received_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> received_;
  std::vector<std::thread::id> threads_;
};

// Waits short enough for tests; the program's own are minutes.
EntitlementsClient::SocketTimings quick_timings() {
  // Only these four fields are shortened; ping_interval, stale_after and transient_after keep
  // whatever the default-constructed struct holds unless a test sets them.
  EntitlementsClient::SocketTimings t;
  t.initial_reconnect_delay = 100ms;
  t.max_reconnect_delay = 400ms;
  t.wait_slice = 10ms;
  t.receive_wait = 100ms;
  return t;
}

// Gives each test a client holding a peer token and quick timings; events collects what its
// callback receives.
class RealtimeSocket : public EntitlementsTest {
 protected:
  void SetUp() override {
    EntitlementsTest::SetUp();
    // Kept in a member so tests can compare the Authorization header and the log against it.
    token = peer().token();
    client->set_entitlement_jwt(token);
    client->set_socket_timings(quick_timings());
  }
  // Stopping here, before the members are destroyed, keeps the worker from calling into a
  // destroyed events. Tests that already stopped rely on a second stop doing nothing.
  void TearDown() override { client->stop_realtime_websocket(); }

  std::string token;
  Events events;
};

TEST_F(RealtimeSocket, ConnectsToTheEventPathWithTheBearerTokenAndSendsAPing) {
  // Capture begins before the worker starts, so the connect line lands in the log.
  ondrix::test::CapturedOutput captured;
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  // The first text frame is the client's ping; waiting for it means the connection is up before
  // is_realtime_connected is checked.
  ASSERT_TRUE(peer().wait_for_frames(1, "text"));
  EXPECT_TRUE(client->is_realtime_connected());
  client->stop_realtime_websocket();
  const std::string log = captured.stop();

  const json handshakes = peer().requests(kSocketPath);
  ASSERT_EQ(handshakes.size(), 1u);
  // The token travels only as a bearer header on the handshake.
  EXPECT_EQ(handshakes[0]["headers"].value("Authorization", ""), "Bearer " + token);
  EXPECT_EQ(peer().frames("text")[0]["text"], R"({"type":"ping"})");

  const std::string url = "ws://127.0.0.1:" + std::to_string(peer().process().port()) + kSocketPath;
  EXPECT_NE(log.find("[Entitlements] WebSocket connected to " + url + "\n"), std::string::npos) << log;
  // The token must appear nowhere in the captured output, the connect line included.
  EXPECT_EQ(log.find(token), std::string::npos) << "no token in the log: " << log;
  EXPECT_FALSE(client->is_realtime_connected());
  // 1000 is the WebSocket normal-closure code, expected when stop closes the socket.
  EXPECT_EQ(peer().wait_closed()["close_code"], 1000);
}

TEST_F(RealtimeSocket, DeliversEventsInOrderOnTheWorkerWithoutPongs) {
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  // Capture begins after connecting, so only frame handling reaches this log.
  ondrix::test::CapturedOutput captured;
  // Nine frames, of which four become events. The pong is dropped quietly and so is the non-UTF-8
  // binary frame. The three bad text frames (not JSON, an array, a non-string type) each log one
  // parse error.
  ASSERT_TRUE(peer().push(json::array({
      {{"text", R"({"type":"NOTIFICATION","payload":{"id":"n1"}})"}},
      {{"text", R"({"type":"pong"})"}},
      {{"text", R"({"payload":{"x":1}})"}},
      {{"text", "not json"}},
      {{"text", "[1,2]"}},
      {{"text", R"({"type":7})"}},
      {{"data", R"({"type":"FROM_BINARY","payload":[1,2]})"}},
      {{"data_base64", "/w=="}},  // not UTF-8: no text, skipped silently
      {{"text", R"({"type":"LAST"})"}},
  })));
  ASSERT_TRUE(events.wait_for(4));
  const std::string log = captured.stop();

  const auto received = events.received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0], (std::pair<std::string, json>{"NOTIFICATION", {{"id", "n1"}}}));
  // A frame without a type still arrives, with an empty type.
  EXPECT_EQ(received[1], (std::pair<std::string, json>{"", {{"x", 1}}}));
  // A binary frame holding UTF-8 JSON is handled like a text frame.
  EXPECT_EQ(received[2], (std::pair<std::string, json>{"FROM_BINARY", json::array({1, 2})}));
  // A missing payload becomes an empty object.
  EXPECT_EQ(received[3], (std::pair<std::string, json>{"LAST", json::object()}));
  for (auto id : events.threads()) EXPECT_NE(id, std::this_thread::get_id());

  std::size_t parse_errors = 0;
  // Counts every occurrence, resuming one past each hit so no line is counted twice.
  for (auto at = log.find("[Entitlements] WebSocket parse error: "); at != std::string::npos;
       at = log.find("[Entitlements] WebSocket parse error: ", at + 1)) {
    ++parse_errors;
  }
  EXPECT_EQ(parse_errors, 3u) << log;
  // A single socket shows that no bad frame caused a reconnect.
  EXPECT_EQ(peer().sockets().size(), 1u) << "bad JSON keeps the connection";
}

// The frame parses, but copying its payload would overflow the stack: it
// is refused before it is parsed, with one line that does not quote it.
TEST_F(RealtimeSocket, AFrameNestedTooDeepIsLoggedOnceAndTheNextEventStillArrives) {
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  ondrix::test::CapturedOutput captured;
  // 200000 opening then 200000 closing brackets keep the JSON well formed while going far past the
  // 256-level limit the log line names.
  const std::string deep =
      R"({"type":"USAGE_CHANGED","payload":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  ASSERT_TRUE(peer().push(json::array({{{"text", deep}}, {{"text", R"({"type":"AFTER","payload":{"n":1}})"}}})));
  // Only AFTER is awaited: the deep frame must yield no event at all.
  ASSERT_TRUE(events.wait_for(1));
  const std::string log = captured.stop();

  EXPECT_EQ(events.received(), (std::vector<std::pair<std::string, json>>{{"AFTER", {{"n", 1}}}}));
  const std::string line = "[Entitlements] WebSocket parse error: nested deeper than 256 levels\n";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
  // No run of brackets in the log shows the frame's text stayed out of the error line.
  EXPECT_EQ(log.find("[[[["), std::string::npos) << "the frame is not quoted";
  // The refusal neither drops the connection nor opens another.
  EXPECT_TRUE(client->is_realtime_connected());
  EXPECT_EQ(peer().sockets().size(), 1u);
}

TEST_F(RealtimeSocket, CallbackExceptionIsLoggedAndTheLoopGoesOn) {
  // Counts calls so only the first throws; later events are forwarded to events with an empty
  // payload.
  std::atomic<int> calls{0};
  client->start_realtime_websocket([&](const std::string& type, const json&) {
    if (++calls == 1) throw std::runtime_error("handler failed");
    events.callback()(type, json::object());
  });
  ASSERT_TRUE(peer().wait_for_sockets(1));
  ASSERT_TRUE(peer().push(json::array({{{"text", R"({"type":"A"})"}}, {{"text", R"({"type":"B"})"}}})));
  ASSERT_TRUE(events.wait_for(1));
  // B being the first recorded event shows A's exception was caught by the worker and reading went
  // on.
  EXPECT_EQ(events.received()[0].first, "B");
}

TEST_F(RealtimeSocket, RefusedHandshakesAreRetriedWithADoublingDelayUpToTheCap) {
  // Every handshake is answered 403, so the client never connects and keeps retrying.
  ASSERT_TRUE(peer().script("GET", kSocketPath, {{"status", 403}}));
  auto timings = quick_timings();
  timings.initial_reconnect_delay = 75ms;
  timings.max_reconnect_delay = 300ms;
  client->set_socket_timings(timings);
  client->start_realtime_websocket(events.callback());
  // Six attempts give five gaps to check.
  ASSERT_TRUE(peer().wait_for_requests(6, kSocketPath));
  client->stop_realtime_websocket();

  const json attempts = peer().requests(kSocketPath);
  // Doubling from 75 ms gives 75, 150 and 300, and the 300 ms cap then holds it there.
  const double expected_gaps[] = {75, 150, 300, 300, 300};
  for (std::size_t i = 1; i < 6; ++i) {
    const double gap = attempts[i]["time_ms"].get<double>() - attempts[i - 1]["time_ms"].get<double>();
    // Only a lower bound, with 5 ms slack for timer granularity, since a loaded machine can only
    // make gaps longer.
    EXPECT_GE(gap, expected_gaps[i - 1] - 5) << "attempt " << i;
  }
  // Without the cap the last gap would be 1200 ms.
  const double last_gap = attempts[5]["time_ms"].get<double>() - attempts[4]["time_ms"].get<double>();
  // 900 leaves room for scheduling delay above 300 while still failing a delay that kept doubling.
  EXPECT_LT(last_gap, 900) << "the delay stops growing at the cap";
  // A refused handshake delivers no events.
  EXPECT_TRUE(events.received().empty());
}

TEST_F(RealtimeSocket, SilentServerIsDroppedOnceStaleAndPongsKeepAConnectionAlive) {
  auto timings = quick_timings();
  // Pings every 200 ms give the peer something to answer well inside the 2 s stale limit.
  timings.ping_interval = 200ms;
  timings.stale_after = 2s;
  client->set_socket_timings(timings);

  // Answered pings count as messages: the connection lives past the limit.
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  // Waits 3.5 s, past the 2 s limit; a null result means no close was seen in that time.
  EXPECT_TRUE(peer().wait_closed(0, 3500ms).is_null()) << "closed although pongs kept arriving";
  client->stop_realtime_websocket();
  // Resets the peer before the silent phase.
  ASSERT_TRUE(peer().reset());

  // An empty replies list makes the peer answer nothing, so the client hears no pongs.
  ASSERT_TRUE(peer().behave({{"replies", json::array()}}));
  ondrix::test::CapturedOutput captured;
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  const json closed = peer().wait_closed(0, 10s);
  ASSERT_FALSE(closed.is_null()) << "a silent server is given up";
  // A second socket shows the stale drop leads to a reconnect, not a stop.
  ASSERT_TRUE(peer().wait_for_sockets(2)) << "and the client connects again";
  client->stop_realtime_websocket();
  const std::string log = captured.stop();
  EXPECT_NE(log.find("[Entitlements] WebSocket stale (no messages for 90s), reconnecting..."), std::string::npos)
      << log;

  // Not before the limit: whole seconds of the clock make it at least 1 s
  // from the connection, of which the first ping may arrive a little late
  // on a loaded machine; half a second tells "dropped at the limit" from
  // "dropped at once".
  const json pings = peer().frames("text");
  ASSERT_GE(pings.size(), 2u);
  const double first_ping = pings[0]["time_ms"].get<double>();
  double last_ping_on_first = first_ping;
  // The frames can span both connections; only those sharing the first ping's connection show how
  // long that connection lived.
  for (const auto& ping : pings) {
    if (ping["connection"] == pings[0]["connection"]) last_ping_on_first = ping["time_ms"].get<double>();
  }
  EXPECT_GE(last_ping_on_first - first_ping, 500);
}

TEST_F(RealtimeSocket, ShortConnectionsBackOffAndLongOnesCountAsTransientDrops) {
  auto timings = quick_timings();
  // The limit is counted in whole seconds of the clock, so a connection that
  // lives a moment across a second boundary already counts as one second:
  // two leave room for the short connection below on a loaded machine.
  timings.transient_after = 2s;
  client->set_socket_timings(timings);
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));

  ondrix::test::CapturedOutput captured;
  // Lives past the limit (at least two whole seconds of the clock), then dropped.
  ASSERT_TRUE(peer().push(json::array({{{"delay_ms", 3100}}, {{"drop", true}}})));
  ASSERT_TRUE(peer().wait_for_sockets(2));
  // Dropped at once.
  ASSERT_TRUE(peer().push(json::array({{{"drop", true}}})));
  ASSERT_TRUE(peer().wait_for_sockets(3));
  client->stop_realtime_websocket();
  const std::string log = captured.stop();

  const auto transient = log.find("[Entitlements] WebSocket reconnecting in 250ms (transient drop)...");
  const auto backoff = log.find("[Entitlements] WebSocket reconnecting in 100ms...");
  ASSERT_NE(transient, std::string::npos) << log;
  ASSERT_NE(backoff, std::string::npos) << "the delay was set back to its start: " << log;
  // The transient message must come first, matching the order of the two drops.
  EXPECT_LT(transient, backoff);
  // A drop by the peer shows up as a receive error.
  EXPECT_NE(log.find("[Entitlements] WebSocket receive error, reconnecting..."), std::string::npos) << log;
}

TEST_F(RealtimeSocket, WaitsForATokenBeforeConnecting) {
  // An empty token leaves the worker waiting before any handshake.
  client->set_entitlement_jwt("");
  client->start_realtime_websocket(events.callback());
  // 300 ms with no socket is taken to show the worker is waiting.
  EXPECT_FALSE(peer().wait_for_sockets(1, 300ms));
  EXPECT_FALSE(client->is_realtime_connected());
  // Setting the token alone, with no second start, is enough for the waiting worker to connect.
  client->set_entitlement_jwt(token);
  ASSERT_TRUE(peer().wait_for_sockets(1));
}

TEST_F(RealtimeSocket, BaseUrlWithoutAnHttpSchemeIsUsedAsItStands) {
  // A ws URL has no http scheme to swap, so the client connects to it as given and adds the socket
  // path.
  settings->set("backend.accountsUrl", "ws://127.0.0.1:" + std::to_string(peer().process().port()));
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  EXPECT_EQ(peer().sockets()[0]["path"], kSocketPath);
}

TEST_F(RealtimeSocket, StopEndsEveryThreadEvenDuringALongWait) {
  // Counts process threads so each stop can be checked to leave none of the worker's behind.
  const std::size_t before = thread_count();
  client->stop_realtime_websocket();  // never started: nothing happens
  EXPECT_EQ(thread_count(), before);

  // Connected.
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  client->stop_realtime_websocket();
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(client->is_realtime_connected());

  // Waiting a minute for a token: stop must not wait it out.
  client->set_entitlement_jwt("");
  auto timings = quick_timings();
  // A 60 s initial delay makes the worker's wait long; stop must cut through it rather than sleep
  // it out.
  timings.initial_reconnect_delay = 60s;
  client->set_socket_timings(timings);
  client->start_realtime_websocket(events.callback());
  const auto stop_began = std::chrono::steady_clock::now();
  client->stop_realtime_websocket();
  // 30 s is half the wait, so a stop that waited it out would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 30s);
  EXPECT_EQ(thread_count(), before);
}

TEST_F(RealtimeSocket, StartingTwiceLeavesOneWorkerWithTheNewCallback) {
  Events first;
  client->start_realtime_websocket(first.callback());
  ASSERT_TRUE(peer().wait_for_sockets(1));
  // A second start while connected replaces the worker: the first connection closes and a new one
  // opens.
  client->start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer().wait_for_sockets(2));
  EXPECT_FALSE(peer().wait_closed(peer().sockets()[0]["connection"].get<int>()).is_null())
      << "the first connection ended";

  ASSERT_TRUE(peer().push(json::array({{{"text", R"({"type":"ONLY_NEW"})"}}})));
  ASSERT_TRUE(events.wait_for(1));
  // The old callback received nothing after being replaced.
  EXPECT_TRUE(first.received().empty());
  int open = 0;
  // Exactly one open socket shows the first worker left no connection behind.
  for (const auto& socket : peer().sockets()) open += socket["open"].get<bool>() ? 1 : 0;
  EXPECT_EQ(open, 1);
}

TEST_F(RealtimeSocket, StopFromTheCallbackEndsTheWorkerAndARestartThereIsIgnored) {
  client->start_realtime_websocket([&](const std::string& type, const json& payload) {
    // Both calls run on the worker from inside its own callback. The start must not bring up a new
    // worker, and the stop must end the current one.
    client->start_realtime_websocket([](const std::string&, const json&) {});
    client->stop_realtime_websocket();
    // Recording after the stop shows the callback still runs to its end.
    events.callback()(type, payload);
  });
  ASSERT_TRUE(peer().wait_for_sockets(1));
  ASSERT_TRUE(peer().push(json::array({{{"text", R"({"type":"STOP"})"}}})));
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_FALSE(peer().wait_closed().is_null());
  // Half a second with no second socket shows neither the restart nor a reconnect took effect.
  EXPECT_FALSE(peer().wait_for_sockets(2, 500ms)) << "no reconnect after the stop";
}

// ---- wss ------------------------------------------------------------------------

class SecureRealtimeSocket : public ::testing::Test {
 protected:
  // Owns a test certificate authority; error() is empty when it was set up.
  ondrix::test::TestAuthority authority;
};

TEST_F(SecureRealtimeSocket, HttpsAccountsUrlConnectsOverWss) {
  ASSERT_EQ(authority.error(), "");
  // Trusts only the test authority's certificate while this object lives, so the peer's server
  // certificate can verify.
  ondrix::test::TrustOnly trust(authority.certificate());
  ondrix::test::AccountsPeer peer(authority.server_certificate(), authority.server_key());
  ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
  ondrix::test::TempHome home;
  // The settings files live under the temporary home, so nothing outside it is read or written.
  zunt::mac::SettingsStore settings((home.path() / "defaults.json").string(), (home.path() / "user.json").string());
  settings.load();
  // The peer's base URL is https here; the expected log line shows the socket URL becomes wss.
  settings.set("backend.accountsUrl", peer.base_url());
  zunt::mac::KeychainStore keychain("Ondrix Test");
  zunt::mac::HttpClient http;
  // Built by hand rather than by the fixture so it can point at the TLS peer.
  EntitlementsClient client(settings, keychain, http);
  client.set_socket_timings(quick_timings());
  const std::string token = peer.token();
  client.set_entitlement_jwt(token);

  Events events;
  ondrix::test::CapturedOutput captured;
  client.start_realtime_websocket(events.callback());
  ASSERT_TRUE(peer.wait_for_sockets(1));
  ASSERT_TRUE(peer.push(json::array({{{"text", R"({"type":"SECURE","payload":{"ok":true}})"}}})));
  ASSERT_TRUE(events.wait_for(1));
  client.stop_realtime_websocket();
  const std::string log = captured.stop();
  EXPECT_EQ(events.received()[0].first, "SECURE");
  // The bearer token still travels on the handshake over TLS.
  EXPECT_EQ(peer.requests(kSocketPath)[0]["headers"]["Authorization"], "Bearer " + token);
  EXPECT_NE(log.find("WebSocket connected to wss://127.0.0.1:" + std::to_string(peer.process().port()) + kSocketPath),
            std::string::npos)
      << log;
}

}  // namespace

namespace {

// The session refresh and the usage fetch go over https to the same service
// whose socket is wss; the test authority stands in for the system's trust.
TEST_F(SecureRealtimeSocket, HttpsAccountsUrlRefreshesTheSessionAndFetchesUsage) {
  ASSERT_EQ(authority.error(), "");
  ondrix::test::TrustOnly trust(authority.certificate());
  ondrix::test::AccountsPeer peer(authority.server_certificate(), authority.server_key());
  ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
  // Registers this session and device with the peer so the refresh below is accepted.
  ASSERT_TRUE(peer.add_session("secure-session", "secure-device"));
  ondrix::test::TempHome home;
  zunt::mac::SettingsStore settings((home.path() / "defaults.json").string(), (home.path() / "user.json").string());
  settings.load();
  settings.set("backend.accountsUrl", peer.base_url());
  settings.set("auth.sessionId", std::string("secure-session"));
  settings.set("license.deviceId", std::string("secure-device"));
  zunt::mac::KeychainStore keychain("Ondrix Test");
  zunt::mac::HttpClient http;
  EntitlementsClient client(settings, keychain, http);

  // A non-empty token shows the session exchange succeeded over https.
  EXPECT_FALSE(client.get_entitlement_jwt().empty());
  // The usage fetch goes over https to the same peer.
  EXPECT_TRUE(client.fetch_usage_summary().has_value());
  zunt::mac::HttpClient::cleanup();
}

}  // namespace
