/*
 * These tests share one os::UrlSession among threads against a scripted HttpPeer. In one, sixty
 * requests from six threads must all succeed while no more than three connections are open to the
 * peer. In another, two threads cancel the same running task, and the task must complete exactly
 * once with no data delivered afterwards. In the last, invalidating the session while other
 * threads keep creating tasks must still end every one of them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/http_peer.h"
#include "os/semaphore.h"
#include "os/url_session.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class UrlSessionConcurrency : public ::testing::Test {
 protected:
  // If the peer process did not come up, its readiness report is printed and the test stops.
  void SetUp() override { ASSERT_TRUE(peer.ok()) << peer.process().ready().dump(); }

  os::UrlRequest request(const std::string& path) {
    os::UrlRequest r;
    r.url = peer.url(path);
    // This matches the 20-second waits in the tests, so a request times out rather than hanging
    // the test.
    r.timeout_seconds = 20;
    return r;
  }

  ondrix::test::HttpPeer peer;
};

TEST_F(UrlSessionConcurrency, TasksFromManyThreadsShareTheSessionsConnections) {
  ASSERT_TRUE(peer.script("GET", "/n", {{"body", "reply"}}));
  // The per-host limit of 3 is checked against the peer's highest count of open connections at the
  // end.
  os::UrlSession session({.max_connections_per_host = 3});
  std::atomic<int> replies{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // The handler owns copies of these pointers, so a handler that runs after wait_for gives
        // up still writes to live objects.
        auto done = std::make_shared<os::Semaphore>();
        auto body = std::make_shared<std::string>();
        auto task = session.data_task(request("/n"), [done, body](os::UrlTaskResult r) {
          *body = r.data;
          done->signal();
        });
        task.resume();
        // Only replies that arrive in time with the scripted body are counted, so all 60 (6
        // threads × 10) must succeed.
        if (done->wait_for(20s) && *body == "reply") ++replies;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies, 60);
  EXPECT_LE(peer.connections()["max_open"].get<int>(), 3);
}

TEST_F(UrlSessionConcurrency, CancelFromAnotherThreadStopsDeliveryAndCompletesOnce) {
  json chunks = json::array();
  // 200 one-byte chunks sent 5 ms apart last about a second, which leaves time to cancel in the
  // middle of the transfer.
  for (int i = 0; i < 200; ++i) chunks.push_back({{"data", "x"}, {"delay_ms", 5}});
  ASSERT_TRUE(peer.script("GET", "/flood", {{"chunks", chunks}}));

  std::atomic<int> completions{0};
  std::atomic<bool> data_after_completion{false};
  std::atomic<bool> completed{false};
  os::Semaphore first_byte, done;
  std::string error;

  os::UrlSessionDelegate delegate;
  delegate.did_receive_data = [&](os::UrlSessionTask&, const char*, std::size_t) {
    // Any data callback that runs after did_complete sets this flag, which the test checks at the
    // end.
    if (completed) data_after_completion = true;
    first_byte.signal();
  };
  delegate.did_complete = [&](os::UrlSessionTask&, const std::string& e) {
    error = e;
    completed = true;
    ++completions;
    done.signal();
  };
  {
    os::UrlSession session({}, std::move(delegate));
    auto task = session.data_task(request("/flood"));
    task.resume();
    // The task is cancelled only once bytes are flowing, so the cancel lands on a running transfer
    // rather than a pending one.
    ASSERT_TRUE(first_byte.wait_for(20s));
    // Each thread cancels its own copy of the task at the same time as the other. The test expects
    // a single "cancelled" completion.
    std::thread a([task]() mutable { task.cancel(); });
    std::thread b([task]() mutable { task.cancel(); });
    a.join();
    b.join();
    ASSERT_TRUE(done.wait_for(20s));
  }
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(data_after_completion);
}

TEST_F(UrlSessionConcurrency, InvalidateWhileTasksStartFromOtherThreads) {
  // A stalled path never answers, so only invalidate_and_cancel can end these tasks.
  ASSERT_TRUE(peer.script("GET", "/stall", {{"stall", true}}));
  auto session = std::make_unique<os::UrlSession>(os::UrlSessionConfiguration{});
  std::atomic<int> ended{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto done = std::make_shared<os::Semaphore>();
        auto task = session->data_task(request("/stall"), [done](os::UrlTaskResult) { done->signal(); });
        task.resume();
        if (done->wait_for(20s)) ++ended;
      }
    });
  }
  // The session is invalidated only after at least two requests have reached the peer, so some
  // tasks are in flight at that point. The other starter threads keep creating tasks on the
  // invalidated session.
  ASSERT_TRUE(peer.wait_for_requests(2, "/stall"));
  session->invalidate_and_cancel();
  for (auto& t : starters) t.join();
  // 4 threads × 5 tasks gives 20, and every task, whether started before or after invalidation,
  // must end within its wait.
  EXPECT_EQ(ended, 20);
  // The session is destroyed only after every starter thread has joined, so no thread still calls
  // data_task on it.
  session.reset();
}

}  // namespace
