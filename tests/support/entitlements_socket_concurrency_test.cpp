#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/entitlements_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::EntitlementsTest;
using zunt::mac::EntitlementsClient;

class RealtimeSocketConcurrency : public EntitlementsTest {
 protected:
  void SetUp() override {
    EntitlementsTest::SetUp();
    client->set_entitlement_jwt(peer().token());
    EntitlementsClient::SocketTimings timings;
    timings.initial_reconnect_delay = 20ms;
    timings.max_reconnect_delay = 40ms;
    timings.wait_slice = 5ms;
    timings.receive_wait = 50ms;
    client->set_socket_timings(timings);
  }
  void TearDown() override { client->stop_realtime_websocket(); }

  static json burst(int count) {
    json frames = json::array();
    for (int i = 0; i < count; ++i) {
      frames.push_back({{"text", json{{"type", "EVENT"}, {"payload", {{"n", i}}}}.dump()}});
    }
    return frames;
  }
};

// Stop lands while the worker is inside the callback and while events are
// still arriving; the events the callback saw are whole and in order.
TEST_F(RealtimeSocketConcurrency, StopWhileEventsAreBeingHandled) {
  for (int round = 0; round < 4; ++round) {
    std::mutex mutex;
    std::condition_variable first_seen;
    std::vector<int> seen;
    client->start_realtime_websocket([&](const std::string& type, const json& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(payload.value("n", -1));
      first_seen.notify_all();
    });
    ASSERT_TRUE(peer().wait_for_sockets(static_cast<std::size_t>(round) + 1));
    std::thread pusher([&] { (void)peer().push(burst(200)); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(first_seen.wait_for(lock, 10s, [&] { return !seen.empty(); }));
    }
    client->stop_realtime_websocket();
    EXPECT_FALSE(client->is_realtime_connected());
    pusher.join();

    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
  }
}

// Start and stop from several threads at once, against refused handshakes
// (whose send and receive completions race with the cancel) and accepted
// ones; afterwards nothing is left connected.
TEST_F(RealtimeSocketConcurrency, StartAndStopFromSeveralThreads) {
  for (const bool refuse : {true, false}) {
    ASSERT_TRUE(peer().reset());
    if (refuse) {
      ASSERT_TRUE(peer().script("GET", "/v1/ws/entitlements", {{"status", 403}}));
    }
    std::atomic<int> events{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 8; ++i) {
          if ((i + t) % 2 == 0) {
            client->start_realtime_websocket([&](const std::string&, const json&) { ++events; });
          } else {
            client->stop_realtime_websocket();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    client->stop_realtime_websocket();
    EXPECT_FALSE(client->is_realtime_connected());
    for (const auto& socket : peer().sockets()) {
      EXPECT_FALSE(peer().wait_closed(socket["connection"].get<int>()).is_null()) << socket.dump();
    }
  }
}

// The token the worker reads may be replaced or cleared at any moment.
TEST_F(RealtimeSocketConcurrency, TokenChangesWhileTheWorkerReadsIt) {
  sign_in();
  client->start_realtime_websocket([](const std::string&, const json&) {});
  for (int i = 0; i < 20; ++i) {
    client->set_entitlement_jwt(i % 3 == 0 ? "" : peer().token());
    if (i % 5 == 0) (void)client->get_entitlement_jwt();
  }
  client->stop_realtime_websocket();
}

}  // namespace
