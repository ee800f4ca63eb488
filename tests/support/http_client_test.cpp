/*
 * Tests HttpClient against a scripted local peer. It covers per-client session tokens, transport
 * errors, status, headers and body of blocking calls, and connection reuse. It also covers
 * streaming with chunk and completion callbacks and a shared cancel flag. The Stream helper
 * records what the callbacks deliver, and the tests read it right after the streaming call
 * returns, so every callback has run by then.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "common/http_peer.h"
#include "common/refused_port.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using zunt::mac::HttpClient;

// What one streaming call delivered. Filled on the call's callback thread
// and read after the call returned.
struct Stream {
  std::vector<std::string> chunks;
  std::vector<Clock::time_point> arrivals;
  // This is a count rather than a flag, so a test can require exactly one completion per call.
  int completions = 0;
  bool ok = false;
  std::string error;
  // Only written when a test passes its address to a streaming call. A value of -1 means it was
  // never set.
  int status = -1;
  bool called_on_caller_thread = false;

  HttpClient::ChunkCallback on_chunk(std::function<void()> after = {}) {
    // The caller id is taken when on_chunk is called, which is on the test thread. The flag turns
    // true if any later callback runs on that same thread.
    return [this, caller = std::this_thread::get_id(), after](const char* data, std::size_t size) {
      chunks.emplace_back(data, size);
      arrivals.push_back(Clock::now());
      called_on_caller_thread = called_on_caller_thread || std::this_thread::get_id() == caller;
      // Runs after the chunk is recorded, which lets a test set the cancel flag from inside the
      // first chunk.
      if (after) after();
    };
  }
  HttpClient::CompletionCallback on_complete() {
    return [this, caller = std::this_thread::get_id()](bool ok_, const std::string& error_) {
      ++completions;
      ok = ok_;
      error = error_;
      called_on_caller_thread = called_on_caller_thread || std::this_thread::get_id() == caller;
    };
  }
  std::string joined() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()) << peer.process().ready().dump(); }

  ondrix::test::HttpPeer peer;
  HttpClient client;
};

TEST(HttpClientToken, Is64LowercaseHexDigitsAndDiffersBetweenClients) {
  HttpClient first;
  HttpClient second;
  for (const auto* client : {&first, &second}) {
    // session_token returns a reference. The last check compares addresses to show that every call
    // gives the same stored string.
    const std::string& token = client->session_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << token;
  }
  EXPECT_NE(first.session_token(), second.session_token());
  EXPECT_EQ(&first.session_token(), &first.session_token());
}

TEST(HttpClientTransport, RefusedConnectionGivesStatusZeroAndTheTransportsErrorText) {
  ondrix::test::RefusedPort refused;
  ASSERT_GT(refused.port(), 0);
  HttpClient client;
  auto response = client.get("http://127.0.0.1:" + std::to_string(refused.port()) + "/x", {});
  EXPECT_EQ(response.status_code, 0);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.headers.empty());
  // A refused connection gives no status, body or headers. The error carries the transport's own
  // text.
  EXPECT_NE(response.error.find("Failed to connect"), std::string::npos) << response.error;
}

TEST_F(HttpClientTest, ErrorStatusWithABodyIsASuccessfulTransport) {
  ASSERT_TRUE(peer.script("GET", "/busy",
                          {{"status", 500}, {"body", "try later"}, {"headers", {{"X-Reason", "overloaded"}}}}));
  auto response = client.get(peer.url("/busy"), {});
  EXPECT_EQ(response.status_code, 500);
  EXPECT_EQ(response.body, "try later");
  EXPECT_EQ(response.headers["X-Reason"], "overloaded");
  // The peer sets Content-Length itself: "try later" is nine characters.
  EXPECT_EQ(response.headers["Content-Length"], "9");
  // A non-2xx status is not a transport error, so error stays empty.
  EXPECT_EQ(response.error, "");
}

TEST_F(HttpClientTest, SendsTheMethodTheBodyAndEveryHeaderGiven) {
  const HttpClient::Headers headers = {{"Authorization", "Bearer abc"}, {"X-ZUNT-TOKEN", client.session_token()}};
  // No route is scripted, so the peer answers 404; what counts here is what it recorded. The query
  // string stays part of the recorded path.
  EXPECT_EQ(client.post(peer.url("/text?x=1"), "{\"a\":1}", headers).status_code, 404);
  EXPECT_EQ(client.post_bytes(peer.url("/bytes"), {0x00, 0xFF, 0x41}, headers).status_code, 404);
  EXPECT_EQ(client.get(peer.url("/plain"), headers, 5).status_code, 404);

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/text?x=1");
  EXPECT_EQ(seen[0]["body"], "{\"a\":1}");
  EXPECT_EQ(seen[1]["method"], "POST");
  // The peer records binary bodies in base64. These four characters encode the three bytes sent,
  // zero byte included.
  EXPECT_EQ(seen[1]["body_base64"], "AP9B");
  EXPECT_EQ(seen[2]["method"], "GET");
  for (const auto& request : seen) {
    EXPECT_EQ(request["headers"].value("Authorization", ""), "Bearer abc");
    EXPECT_EQ(request["headers"].value("X-ZUNT-TOKEN", ""), client.session_token());
  }
}

TEST_F(HttpClientTest, TimeoutOfZeroIsNotZero) {
  ASSERT_TRUE(peer.script("GET", "/slow", {{"delay_ms", 700}, {"body", "eventually"}}));
  // A zero timeout does not fail the call at once: the answer delayed by 700 ms still arrives.
  auto response = client.get(peer.url("/slow"), {}, 0);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.body, "eventually");
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client.get(peer.url("/again"), {}).status_code, 404);
  std::set<int> connections;
  // The peer tags every request with the id of the connection it came on. One id for five requests
  // means the connection was kept.
  for (const auto& request : peer.requests("/again")) connections.insert(request["connection"].get<int>());
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(HttpClientTest, NextRequestAfterCleanupWorksOnAFreshConnection) {
  ASSERT_EQ(client.get(peer.url("/a"), {}).status_code, 404);
  // cleanup drops the kept connection, so the next request opens a new one, as the differing ids
  // show.
  HttpClient::cleanup();
  ASSERT_TRUE(peer.script("GET", "/a", {{"body", "fresh"}}));
  auto response = client.get(peer.url("/a"), {});
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(response.body, "fresh");
  auto seen = peer.requests("/a");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0]["connection"], seen[1]["connection"]);
}

TEST_F(HttpClientTest, StreamingDeliversChunksAsTheyArriveOffTheCallersThread) {
  ASSERT_TRUE(peer.script("GET", "/drip",
                          {{"chunks",
                            {{{"data", "one "}}, {{"data", "two "}, {"delay_ms", 300}}, {{"data", "three"}, {"delay_ms", 300}}}}}));
  Stream stream;
  // nullptr means the call has no cancel flag.
  client.get_streaming_bytes(peer.url("/drip"), {}, stream.on_chunk(), stream.on_complete(), nullptr, 10, 30);
  EXPECT_EQ(stream.joined(), "one two three");
  ASSERT_GE(stream.chunks.size(), 3u);
  // The peer paused 300 ms twice; the chunks show it (loosely).
  EXPECT_GE(stream.arrivals.back() - stream.arrivals.front(), 400ms);
  EXPECT_EQ(stream.completions, 1);
  EXPECT_TRUE(stream.ok);
  EXPECT_EQ(stream.error, "");
  // The callbacks run on another thread, yet all of them have run before get_streaming_bytes
  // returns.
  EXPECT_FALSE(stream.called_on_caller_thread);
}

TEST_F(HttpClientTest, StreamedErrorStatusDeliversItsBodyAndCompletesAsSuccess) {
  ASSERT_TRUE(peer.script("POST", "/missing", {{"status", 404}, {"chunks", {{{"data", "no such thing"}}}}}));
  Stream stream;
  // A 404 body is delivered as chunks and the completion reports success. The status reaches the
  // caller only through the optional last pointer.
  client.post_streaming_bytes(peer.url("/missing"), "{}", {}, stream.on_chunk(), stream.on_complete(), nullptr, 10,
                              30, &stream.status);
  EXPECT_EQ(stream.joined(), "no such thing");
  EXPECT_TRUE(stream.ok);
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(stream.status, 404);
}

TEST_F(HttpClientTest, CancelFlagSetBeforeTheFirstChunkDeliversNothing) {
  ASSERT_TRUE(peer.script("GET", "/drip", {{"chunks", {{{"data", "a"}}, {{"data", "b"}, {"delay_ms", 100}}}}}));
  // The flag is already set when the call starts, so not even the first chunk "a" is handed over.
  // The completion still runs once.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  Stream stream;
  client.get_streaming_bytes(peer.url("/drip"), {}, stream.on_chunk(), stream.on_complete(), flag, 10, 30);
  EXPECT_TRUE(stream.chunks.empty());
  EXPECT_EQ(stream.completions, 1);
  EXPECT_FALSE(stream.ok);
  EXPECT_EQ(stream.error, "cancelled");
}

TEST_F(HttpClientTest, ChunkCallableThatSetsTheFlagReceivesNothingMore) {
  json chunks = json::array();
  for (int i = 0; i < 5; ++i) chunks.push_back({{"data", "piece"}, {"delay_ms", 100}});
  ASSERT_TRUE(peer.script("GET", "/drip", {{"chunks", chunks}}));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  Stream stream;
  // The flag is set inside the first chunk's callback. The other four pieces, each 100 ms apart,
  // must not be delivered.
  client.get_streaming_bytes(peer.url("/drip"), {}, stream.on_chunk([&] { *flag = true; }), stream.on_complete(),
                             flag, 10, 30);
  EXPECT_EQ(stream.chunks.size(), 1u);
  EXPECT_EQ(stream.completions, 1);
  EXPECT_FALSE(stream.ok);
  EXPECT_EQ(stream.error, "cancelled");
}

TEST_F(HttpClientTest, CancellationTakesEffectWhileThePeerStalls) {
  ASSERT_TRUE(peer.script("GET", "/stall", {{"stall", true}, {"body", "head "}}));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    // The flag is set only once the peer holds the request, so the cancel lands while the call
    // waits for data.
    EXPECT_TRUE(peer.wait_for_requests(1, "/stall"));
    *flag = true;
  });
  Stream stream;
  auto started = Clock::now();
  client.get_streaming_bytes(peer.url("/stall"), {}, stream.on_chunk(), stream.on_complete(), flag, 60, 120);
  auto took = Clock::now() - started;
  canceller.join();
  EXPECT_LT(took, 20s);  // far below the 60 s the stall would otherwise last
  EXPECT_FALSE(stream.ok);
  EXPECT_EQ(stream.error, "cancelled");
}

TEST_F(HttpClientTest, StreamingTransportFailureCompletesWithTheTransportsText) {
  ASSERT_TRUE(peer.script("GET", "/cut", {{"drop", "mid_body"}, {"chunks", {{{"data", "partial"}}}}}));
  Stream stream;
  client.get_streaming_bytes(peer.url("/cut"), {}, stream.on_chunk(), stream.on_complete(), nullptr, 10, 30);
  // Chunks delivered before the cut stay delivered. The completion then fails with the transport's
  // text, which is not "cancelled".
  EXPECT_EQ(stream.joined(), "partial");
  EXPECT_FALSE(stream.ok);
  EXPECT_FALSE(stream.error.empty());
  EXPECT_NE(stream.error, "cancelled");
}

TEST_F(HttpClientTest, BlockingTransportFailureDropsAResponseThatHadArrived) {
  ASSERT_TRUE(peer.script("GET", "/cut",
                          {{"status", 200}, {"headers", {{"X-Partial", "yes"}}}, {"drop", "mid_body"},
                           {"chunks", {{{"data", "partial"}}}}}));
  // Unlike the streaming call, the blocking call discards status 200, the header and the partial
  // body when the transfer fails.
  auto response = client.get(peer.url("/cut"), {});
  EXPECT_EQ(response.status_code, 0);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.headers.empty());
  EXPECT_FALSE(response.error.empty());
}

}  // namespace
