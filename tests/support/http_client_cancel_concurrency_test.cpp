// A client told to stop ends what it has in flight against a service that
// never answers, whichever threads wait on it, and refuses what comes after.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/http_peer.h"
#include "common/stalled_port.h"
#include "os/semaphore.h"
#include "support/http_client.h"

namespace {

using namespace std::chrono_literals;
using zunt::mac::HttpClient;

TEST(HttpClientCancel, EveryRequestInFlightEndsAndLaterOnesAreRefusedUntilAccepted) {
  ondrix::test::StalledPort stalled;
  ASSERT_NE(stalled.port(), 0);
  HttpClient client;
  const std::string url = std::string(stalled.url()) + "/v1/usage";

  constexpr int kBlocking = 4;
  constexpr int kStreaming = 2;
  std::atomic<int> cancelled{0};
  auto all_started = std::make_shared<os::Semaphore>();
  std::vector<std::thread> threads;
  for (int i = 0; i < kBlocking; ++i) {
    threads.emplace_back([&, i] {
      all_started->signal();
      const auto response = (i % 2 == 0) ? client.get(url, {}, 600) : client.post(url, "{}", {}, 600);
      if (response.error == "cancelled" && response.status_code == 0) cancelled.fetch_add(1);
    });
  }
  for (int i = 0; i < kStreaming; ++i) {
    threads.emplace_back([&] {
      all_started->signal();
      bool ok = true;
      std::string error;
      client.post_streaming_bytes(
          url, "{}", {}, [](const char*, std::size_t) {},
          [&](bool ok_, const std::string& error_) {
            ok = ok_;
            error = error_;
          },
          nullptr, 600, 600);
      if (!ok && error == "cancelled") cancelled.fetch_add(1);
    });
  }
  for (int i = 0; i < kBlocking + kStreaming; ++i) ASSERT_TRUE(all_started->wait_for(10s));

  // Requests that have not reached the client yet are refused just the same,
  // so the moment of the cancel need not be after every one was sent.
  client.cancel_all_requests();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cancelled.load(), kBlocking + kStreaming);

  EXPECT_EQ(client.get(url, {}, 600).error, "cancelled") << "refused before it is sent";
  HttpClient copy = client;
  EXPECT_EQ(copy.post(url, "", {}, 600).error, "cancelled") << "copies share the refusal";

  ondrix::test::HttpPeer peer;
  ASSERT_TRUE(peer.ok());
  client.accept_requests();
  const auto answered = client.get(peer.base_url() + "/ping", {}, 10);
  EXPECT_TRUE(answered.error.empty()) << answered.error;
  EXPECT_NE(answered.status_code, 0);
}

}  // namespace
