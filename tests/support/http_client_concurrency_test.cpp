/*
 * Tests HttpClient's connection handling when many threads share it against a scripted local peer.
 * It checks a limit of four connections per host, and that the static cleanup cancels requests in
 * flight while later requests still work. It also runs blocking and streaming calls together with
 * cancel flags, and shares one line-splitting facade across several threads. cleanup is static and
 * acts on every client, so the fixture calls it around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/http_peer.h"
#include "support/http_client.h"
#include "support/http_facade.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zunt::mac::HttpClient;

class HttpClientConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
    // Connections of an earlier test's peer must not count here.
    HttpClient::cleanup();
  }
  // Calling cleanup after the test as well means the next test starts with no connection left from
  // this peer.
  void TearDown() override { HttpClient::cleanup(); }

  ondrix::test::HttpPeer peer;
};

TEST_F(HttpClientConcurrency, EightConcurrentRequestsToOneHostHoldAtMostFourConnections) {
  ASSERT_TRUE(peer.script("GET", "/slow", {{"stall", true}, {"body", "done"}}));
  std::vector<zunt::mac::HttpResponse> responses(8);
  std::vector<std::thread> callers;
  HttpClient client;
  for (int i = 0; i < 8; ++i) {
    // Each caller writes only its own slot of the presized vector, so no two threads touch the
    // same element. The query number keeps the eight requests apart in the peer's log.
    callers.emplace_back([&, i] { responses[i] = client.get(peer.url("/slow?n=" + std::to_string(i)), {}); });
  }
  // Four reach the peer and hang there; the others wait for a connection.
  ASSERT_TRUE(peer.wait_for_requests(4, "/slow"));
  auto while_stalled = peer.connections();
  EXPECT_EQ(while_stalled["open"], 4) << while_stalled.dump();

  // From now on every answer finishes at once.
  ASSERT_TRUE(peer.script("GET", "/slow", {{"body", "done"}}));
  ASSERT_TRUE(peer.release_stalls());
  for (auto& t : callers) t.join();

  for (const auto& r : responses) {
    EXPECT_EQ(r.status_code, 200) << r.error;
    EXPECT_EQ(r.body, "done");
  }
  auto after = peer.connections();
  EXPECT_EQ(peer.requests("/slow").size(), 8u);
  // max_open and max_active_requests are the peer's highest counts over the whole test. They would
  // also catch a fifth connection opened after the stalls were released.
  EXPECT_LE(after["max_open"].get<int>(), 4) << after.dump();
  EXPECT_LE(after["max_active_requests"].get<int>(), 4) << after.dump();
}

TEST_F(HttpClientConcurrency, CleanupCancelsOutstandingRequestsAndLaterRequestsWork) {
  ASSERT_TRUE(peer.script("GET", "/hang", {{"stall", true}}));
  std::vector<zunt::mac::HttpResponse> responses(3);
  std::vector<std::thread> callers;
  HttpClient client;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&, i] { responses[i] = client.get(peer.url("/hang"), {}); });
  ASSERT_TRUE(peer.wait_for_requests(3, "/hang"));

  // cleanup reaches the requests of this client even though it is called on no instance. Each
  // blocked call returns status 0 with the error "cancelled".
  HttpClient::cleanup();
  for (auto& t : callers) t.join();
  for (const auto& r : responses) {
    EXPECT_EQ(r.status_code, 0);
    EXPECT_EQ(r.error, "cancelled");
  }

  ASSERT_TRUE(peer.script("GET", "/ok", {{"body", "fine"}}));
  std::vector<std::thread> later;
  std::atomic<int> fine{0};
  // After cleanup the same client still serves requests, here from four threads at once.
  for (int i = 0; i < 4; ++i) {
    later.emplace_back([&] {
      if (client.get(peer.url("/ok"), {}).body == "fine") ++fine;
    });
  }
  for (auto& t : later) t.join();
  EXPECT_EQ(fine, 4);
}

TEST_F(HttpClientConcurrency, BlockingAndStreamingCallsFromManyThreadsWithCancellation) {
  json chunks = json::array();
  // Twenty chunks of ten bytes each, so a whole stream counts 200 bytes.
  for (int i = 0; i < 20; ++i) chunks.push_back({{"data", "0123456789"}, {"delay_ms", 10}});
  ASSERT_TRUE(peer.script("GET", "/stream", {{"chunks", chunks}}));
  ASSERT_TRUE(peer.script("GET", "/stall", {{"stall", true}}));
  ASSERT_TRUE(peer.script("POST", "/echo", {{"body", "ack"}}));

  HttpClient client;
  std::atomic<int> whole_streams{0}, cancelled_streams{0}, acks{0};
  std::vector<std::thread> threads;
  // Each of the four rounds starts three threads: one full stream, one making five posts, and one
  // stalled stream cancelled by a flag. That gives the expected totals of 4, 20 and 4.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::size_t bytes = 0;
      bool ok = false;
      client.get_streaming_bytes(
          peer.url("/stream"), {}, [&](const char*, std::size_t n) { bytes += n; },
          [&](bool ok_, const std::string&) { ok = ok_; }, nullptr, 10, 30);
      if (ok && bytes == 200) ++whole_streams;
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (client.post(peer.url("/echo"), "x", {}).body == "ack") ++acks;
      }
    });
    threads.emplace_back([&] {
      // The flag is shared with the client. The canceller may set it before the request is sent or
      // while the peer stalls. Either way the call must end with "cancelled" rather than wait out
      // the stall.
      auto flag = std::make_shared<std::atomic<bool>>(false);
      std::thread canceller([&] {
        // From another thread, at whatever point the call has reached.
        *flag = true;
      });
      std::string error;
      client.get_streaming_bytes(
          peer.url("/stall"), {}, [](const char*, std::size_t) {}, [&](bool, const std::string& e) { error = e; },
          flag, 60, 120);
      canceller.join();
      if (error == "cancelled") ++cancelled_streams;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(whole_streams, 4);
  EXPECT_EQ(acks, 20);
  EXPECT_EQ(cancelled_streams, 4);
}

TEST_F(HttpClientConcurrency, OneFacadeServesLineStreamsOnSeveralThreads) {
  // "beta" is split across the two chunks and "gamma" has no line end. Every thread must join the
  // pieces and deliver the last line at the end.
  ASSERT_TRUE(peer.script("POST", "/lines", {{"chunks", {{{"data", "alpha\nbe"}}, {{"data", "ta\ngamma"}, {"delay_ms", 20}}}}}));
  http::HttpClient facade;
  facade.set_timeout(5000, 10000);
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> lines;
      bool ok = false;
      facade.post_streaming(
          peer.url("/lines"), "{}", {}, [&](const std::string& line) { lines.push_back(line); },
          [&](bool ok_, const std::string&) { ok = ok_; });
      if (ok && lines == std::vector<std::string>{"alpha", "beta", "gamma"}) ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, 6);
}

}  // namespace
