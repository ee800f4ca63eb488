/*
 * Checks os::WebSocketTask one feature at a time against a local WebSocketPeer that records
 * upgrade requests and frames and can be scripted to greet, reply, refuse, drop or close. The
 * helpers next and send turn the task's handle and callback APIs into bounded blocking calls that
 * return the message or error text, so each test reads as a sequence of exchanges. Covered are the
 * upgrade request built from the URL and headers, text and binary messages in arrival order,
 * failures before opening, cancel, peer close and dropped connections, pings, sends queued before
 * resume, destruction, and certificate and host checks for wss.
 */
#include "os/websocket_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/refused_port.h"
#include "common/test_authority.h"
#include "common/thread_count.h"
#include "common/websocket_peer.h"
#include "os/semaphore.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::TestAuthority;
using ondrix::test::thread_count;
using ondrix::test::TrustOnly;
using ondrix::test::WebSocketPeer;

// Bound for every wait expected to succeed; a lost completion fails the test instead of hanging
// it.
constexpr auto kBound = 10s;

// Waits (bounded) for the next message or error.
os::WebSocketReceiveResult next(os::WebSocketTask& task) {
  auto receive = task.receive();
  // The "test:" prefix shows in a failing assertion that the test gave up, not that the task
  // reported an error.
  if (!receive.wait_for(kBound)) return {std::nullopt, "test: no message within the bound"};
  return receive.result();
}

std::string text_of(const os::WebSocketReceiveResult& result) {
  // Errors become text with an "error: " prefix, so one comparison against message text also shows
  // an unexpected error.
  if (!result.message) return "error: " + result.error;
  return result.message->content;
}

// Sends and waits (bounded) for the send's completion; its error.
std::string send(os::WebSocketTask& task, const std::string& text) {
  struct Outcome {
    os::Semaphore done;
    std::string error;
  };
  // Shared with the completion, so a completion that runs after a timed-out wait still writes to
  // live memory.
  auto outcome = std::make_shared<Outcome>();
  task.send_text(text, [outcome](const std::string& error) {
    outcome->error = error;
    outcome->done.signal();
  });
  if (!outcome->done.wait_for(kBound)) return "test: no completion within the bound";
  return outcome->error;
}

class WebSocketTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()) << peer.process().ready().dump(); }
  WebSocketPeer peer;
};

TEST_F(WebSocketTaskTest, ConnectsWithTheRequestHeadersAndExchangesText) {
  // The peer answers a text frame matching the ping JSON with a single pong frame.
  ASSERT_TRUE(peer.behave({{"replies", {{{"match", R"({"type":"ping"})"}, {"frames", {{{"text", R"({"type":"pong"})"}}}}}}}}));
  os::WebSocketTask task(peer.url("/v1/ws/entitlements?client=mac"), {{"Authorization", "Bearer abc.def"}});
  // Nothing connects until resume; the task reports suspended until then.
  EXPECT_EQ(task.state(), os::WebSocketTaskState::suspended);
  task.resume();

  EXPECT_EQ(send(task, R"({"type":"ping"})"), "");
  auto reply = next(task);
  ASSERT_TRUE(reply.message) << reply.error;
  EXPECT_EQ(reply.message->type, os::WebSocketMessage::Type::string);
  EXPECT_EQ(reply.message->content, R"({"type":"pong"})");
  EXPECT_EQ(task.state(), os::WebSocketTaskState::running);

  // Exactly one upgrade request, with the query kept in its path and the given Authorization
  // header passed through.
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/ws/entitlements?client=mac");
  EXPECT_EQ(requests[0]["headers"].value("Authorization", ""), "Bearer abc.def");
  auto texts = peer.frames("text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["text"], R"({"type":"ping"})");
}

TEST_F(WebSocketTaskTest, TheUrlBecomesTheUpgradeRequestsTargetAndHost) {
  const std::string port = std::to_string(peer.process().port());
  struct Case {
    std::string url;
    std::string path;
    std::string host;
  };
  // Scheme case is ignored, the fragment is dropped, an empty path becomes "/" even before a
  // query, and Host keeps the port.
  const Case cases[] = {
      {"ws://127.0.0.1:" + port, "/", "127.0.0.1:" + port},
      {"WS://localhost:" + port + "/a/b?x=1&y=%20#fragment", "/a/b?x=1&y=%20", "localhost:" + port},
      {"ws://127.0.0.1:" + port + "?only=query", "/?only=query", "127.0.0.1:" + port},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    os::WebSocketTask task(c.url);
    task.resume();
    // Each case opens one more socket on the same peer, so request i is the one this case made.
    ASSERT_TRUE(peer.wait_for_sockets(i + 1)) << c.url;
    auto request = peer.requests().at(i);
    EXPECT_EQ(request["path"], c.path) << c.url;
    EXPECT_EQ(request["headers"].value("Host", ""), c.host) << c.url;
  }
}

TEST_F(WebSocketTaskTest, BinaryFramesArriveAsDataInArrivalOrder) {
  // The length is given because the bytes start with a zero; the test expects the binary greeting
  // frame to equal these 14 bytes.
  const std::string bytes("\x00\xff{\"type\":\"x\"}", 14);
  ASSERT_TRUE(peer.behave({{"greeting", {{{"data_base64", "AP97InR5cGUiOiJ4In0="}}, {{"text", "after"}}}}}));
  os::WebSocketTask task(peer.url("/"));
  task.resume();

  auto first = next(task);
  ASSERT_TRUE(first.message) << first.error;
  EXPECT_EQ(first.message->type, os::WebSocketMessage::Type::data);
  EXPECT_EQ(first.message->content, bytes);
  auto second = next(task);
  ASSERT_TRUE(second.message) << second.error;
  EXPECT_EQ(second.message->type, os::WebSocketMessage::Type::string);
  EXPECT_EQ(second.message->content, "after");
}

TEST_F(WebSocketTaskTest, ConnectionsThatNeverOpenCompleteTheFirstReceiveWithAReadableError) {
  ondrix::test::RefusedPort refused;
  ASSERT_TRUE(peer.script("/refused", {{"status", 403}}));
  ASSERT_TRUE(peer.script("/dropped", {{"drop", "before_headers"}}));
  struct Case {
    std::string url;
    std::string error_contains;
  };
  // Each error names its stage: the HTTP status for a refused upgrade, the peer's address for a
  // dropped handshake or a refused connect, and "unsupported URL" for a non-ws scheme or an empty
  // host.
  const Case cases[] = {
      {peer.url("/refused"), "WebSocket handshake refused: HTTP 403"},
      {peer.url("/dropped"), "WebSocket handshake with 127.0.0.1:"},
      {"ws://127.0.0.1:" + std::to_string(refused.port()) + "/", "cannot connect to 127.0.0.1:"},
      {"https://127.0.0.1/", "unsupported URL"},
      {"ws:///no-host", "unsupported URL"},
  };
  for (const auto& c : cases) {
    auto task = std::make_unique<os::WebSocketTask>(c.url);
    task->resume();
    auto result = next(*task);
    EXPECT_FALSE(result.message) << c.url;
    EXPECT_NE(result.error.find(c.error_contains), std::string::npos) << c.url << ": " << result.error;
    // A failure before opening ends the task, so it reports completed rather than running.
    EXPECT_EQ(task->state(), os::WebSocketTaskState::completed) << c.url;
    // The task is over: later operations fail with the same error at once.
    EXPECT_EQ(send(*task, "late"), result.error) << c.url;
    EXPECT_EQ(next(*task).error, result.error) << c.url;
    // Nothing of the failed attempt (a connect or upgrade timer, say) may
    // keep the I/O thread, and so the destructor, waiting.
    auto destroying = std::chrono::steady_clock::now();
    // Destroying the task must not wait on any timer of the failed attempt; five seconds leaves
    // room for a loaded machine.
    task.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, 5s) << c.url;
  }
}

TEST_F(WebSocketTaskTest, CancelEndsAnOutstandingReceiveAndThePeerSeesTheCloseCode) {
  ASSERT_TRUE(peer.behave({{"greeting", {{{"text", "hello"}}}}}));
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  ASSERT_EQ(text_of(next(task)), "hello");

  auto outstanding = task.receive();
  // Nothing more is sent after the greeting, so this wait must time out with the receive still
  // outstanding.
  EXPECT_FALSE(outstanding.wait_for(50ms));
  // 1000 is the WebSocket close code for a normal closure, which the peer must report back.
  task.cancel(os::kWebSocketCloseNormal, "");
  ASSERT_TRUE(outstanding.wait_for(kBound));
  EXPECT_EQ(outstanding.result().error, "cancelled");
  auto state = task.state();
  // Either state is accepted, depending on whether the close handshake has already finished.
  EXPECT_TRUE(state == os::WebSocketTaskState::canceling || state == os::WebSocketTaskState::completed);

  auto closed = peer.wait_closed();
  ASSERT_FALSE(closed.is_null());
  EXPECT_EQ(closed["close_code"], 1000);
  // After a cancel, later receives and sends fail at once with the same "cancelled" error.
  EXPECT_EQ(next(task).error, "cancelled");
  EXPECT_EQ(send(task, "too late"), "cancelled");
}

TEST_F(WebSocketTaskTest, AReceiveWhoseWaiterGaveUpStillGetsTheNextMessage) {
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  ASSERT_TRUE(peer.wait_for_sockets(1));

  auto outstanding = task.receive();
  EXPECT_FALSE(outstanding.wait_for(100ms));  // the waiter gives up and goes on
  ASSERT_TRUE(peer.push({{{"text", "first"}}, {{"text", "second"}}}));
  ASSERT_TRUE(outstanding.wait_for(kBound));
  EXPECT_EQ(text_of(outstanding.result()), "first");
  EXPECT_EQ(text_of(next(task)), "second");
}

TEST_F(WebSocketTaskTest, PeerCloseEndsReceivesAfterTheMessagesThatCameFirst) {
  ASSERT_TRUE(peer.behave({{"greeting", {{{"text", "last words"}}, {{"close", 4000}, {"reason", "bye"}}}}}));
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  ASSERT_TRUE(peer.wait_for_sockets(1));
  EXPECT_EQ(peer.wait_closed()["close_code"], 4000);  // our answer echoes the peer's code
  // The text sent before the close is still delivered first; only the receive after it gets the
  // close error with its code and reason.
  EXPECT_EQ(text_of(next(task)), "last words");
  auto ended = next(task);
  EXPECT_FALSE(ended.message);
  EXPECT_EQ(ended.error, "connection closed by peer (code 4000, bye)");
}

TEST_F(WebSocketTaskTest, APeerThatDropsTheConnectionEndsTheReceive) {
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  ASSERT_TRUE(peer.wait_for_sockets(1));
  auto outstanding = task.receive();
  // The peer ends the connection without a close handshake, so the receive fails with a
  // lost-connection error instead of a peer close.
  ASSERT_TRUE(peer.push({{{"drop", true}}}));
  ASSERT_TRUE(outstanding.wait_for(kBound));
  EXPECT_NE(outstanding.result().error.find("connection lost"), std::string::npos) << outstanding.result().error;
}

TEST_F(WebSocketTaskTest, PingsAreAnsweredByPongsAndASilentPeerLeavesThemToCancel) {
  struct Pongs {
    os::Semaphore arrived;
    std::string error = "none yet";
  };
  auto answered = std::make_shared<Pongs>();
  {
    os::WebSocketTask task(peer.url("/"));
    task.resume();
    task.send_ping([answered](const std::string& error) {
      answered->error = error;
      answered->arrived.signal();
    });
    // A ping's completion runs only when its pong arrives, with an empty error.
    ASSERT_TRUE(answered->arrived.wait_for(kBound));
    EXPECT_EQ(answered->error, "");
    EXPECT_EQ(peer.frames("ping").size(), 1u);
  }

  // From here the peer leaves pings unanswered, so the next ping's completion can only be ended by
  // cancel.
  ASSERT_TRUE(peer.behave({{"answer_pings", false}}));
  auto unanswered = std::make_shared<Pongs>();
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  task.send_ping([unanswered](const std::string& error) {
    unanswered->error = error;
    unanswered->arrived.signal();
  });
  // Two pings counted: the first task's and this one, so this one has reached the peer.
  ASSERT_TRUE(peer.wait_for_frames(2, "ping"));
  // With no pong, the completion must still be pending.
  EXPECT_FALSE(unanswered->arrived.wait_for(100ms));
  task.cancel();
  ASSERT_TRUE(unanswered->arrived.wait_for(kBound));
  EXPECT_EQ(unanswered->error, "cancelled");
}

TEST_F(WebSocketTaskTest, SendsBeforeTheConnectionOpensGoOutInOrderOnceItDoes) {
  os::WebSocketTask task(peer.url("/"));
  std::vector<std::shared_ptr<os::Semaphore>> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(std::make_shared<os::Semaphore>());
    // Queued while the task is suspended; none can go out before resume.
    task.send_text("message " + std::to_string(i), [done = sent.back()](const std::string& error) {
      EXPECT_EQ(error, "");
      done->signal();
    });
  }
  task.resume();
  for (auto& done : sent) ASSERT_TRUE(done->wait_for(kBound));
  ASSERT_TRUE(peer.wait_for_frames(5, "text"));
  auto texts = peer.frames("text");
  // Frames reach the peer in the order of the send_text calls.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[i]["text"], "message " + std::to_string(i));
}

TEST_F(WebSocketTaskTest, DestroyingATaskCompletesWhatIsOutstandingAndLeavesNoThread) {
  const auto threads_before = thread_count();
  struct Outcome {
    os::Semaphore done;
    std::string error;
  };
  auto never_resumed = std::make_shared<Outcome>();
  auto connected = std::make_shared<Outcome>();
  {
    // Never resumed, so its receive can only be ended by destruction.
    os::WebSocketTask idle(peer.url("/"));
    idle.receive([never_resumed](os::WebSocketReceiveResult r) {
      never_resumed->error = r.error;
      never_resumed->done.signal();
    });
    os::WebSocketTask task(peer.url("/"));
    task.resume();
    ASSERT_TRUE(peer.wait_for_sockets(1));
    // The peer accepting is not the task having opened: a sent message is.
    auto sent = std::make_shared<Outcome>();
    task.send_text("hello", [sent](const std::string& error) {
      sent->error = error;
      sent->done.signal();
    });
    // A successful send shows the task has opened; the accepted socket alone does not.
    ASSERT_TRUE(sent->done.wait_for(10s));
    ASSERT_EQ(sent->error, "");
    task.receive([connected](os::WebSocketReceiveResult r) {
      connected->error = r.error;
      connected->done.signal();
    });
    // While the connected task lives it holds at least one thread of its own.
    EXPECT_GT(thread_count(), threads_before);
  }
  // Run by the time the destructors returned.
  EXPECT_TRUE(never_resumed->done.wait_for(0ms));
  EXPECT_EQ(never_resumed->error, "cancelled");
  EXPECT_TRUE(connected->done.wait_for(0ms));
  EXPECT_EQ(connected->error, "cancelled");
  EXPECT_EQ(thread_count(), threads_before);
  // 1001 is the WebSocket going-away code, which destruction sends, unlike the 1000 of an explicit
  // cancel.
  EXPECT_EQ(peer.wait_closed()["close_code"], 1001);
}

// --- wss -------------------------------------------------------------------

TEST(WebSocketTaskTls, WssTrustsTheAuthorityInTheTrustStoreAndChecksTheHost) {
  TestAuthority authority;
  ASSERT_EQ(authority.error(), "");
  TestAuthority stranger;  // trusted by nobody
  ASSERT_EQ(stranger.error(), "");
  TestAuthority elsewhere({"DNS:elsewhere.example"});  // trusted, for another host
  ASSERT_EQ(elsewhere.error(), "");

  struct Case {
    const TestAuthority& server;
    const TestAuthority& trusted;
    std::string host;
    std::string error_contains;  // empty: the connection opens
  };
  // The right authority passes for a name and for an address; an issuer nobody trusts fails
  // verification; a certificate for another DNS name fails with a hostname or IP address mismatch,
  // according to the kind of host in the URL.
  const Case cases[] = {
      {authority, authority, "localhost", ""},
      {authority, authority, "127.0.0.1", ""},
      {authority, stranger, "localhost", "certificate verify failed"},
      {elsewhere, elsewhere, "localhost", "hostname mismatch"},
      {elsewhere, elsewhere, "127.0.0.1", "IP address mismatch"},
  };
  for (const auto& c : cases) {
    WebSocketPeer peer(c.server.server_certificate(), c.server.server_key());
    ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
    ASSERT_TRUE(peer.behave({{"greeting", {{{"text", "over tls"}}}}}));
    // The trust setting is scoped to each case, so every case sees only its own trusted authority.
    TrustOnly trust(c.trusted.certificate());
    os::WebSocketTask task(peer.url("/secure", c.host), {{"Authorization", "Bearer t"}});
    task.resume();
    auto result = next(task);
    if (c.error_contains.empty()) {
      EXPECT_EQ(text_of(result), "over tls") << c.host;
      // The Authorization header reaches the peer over TLS as well.
      EXPECT_EQ(peer.requests()[0]["headers"].value("Authorization", ""), "Bearer t");
    } else {
      EXPECT_FALSE(result.message) << c.host;
      // Every TLS failure names the host it tried, followed by the specific reason.
      EXPECT_NE(result.error.find("TLS handshake with " + c.host + " failed"), std::string::npos) << result.error;
      EXPECT_NE(result.error.find(c.error_contains), std::string::npos) << result.error;
    }
  }
}

}  // namespace
