#include "os/serial_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/stopped_wait.h"
#include "os/semaphore.h"

namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkFromManyThreadsOneAtATimeInSubmissionOrderPerThread) {
  std::vector<std::vector<int>> seen(4);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  os::Semaphore all_done;
  {
    os::SerialQueue queue("test");
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          queue.async([&, t, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            EXPECT_TRUE(queue.is_current());
            seen[t].push_back(i);  // only ever touched on the queue's thread
            running.fetch_sub(1);
          });
        }
      });
    }
    for (auto& p : producers) p.join();
    queue.async([&] { all_done.signal(); });
    EXPECT_TRUE(all_done.wait_for(5s));
    EXPECT_FALSE(queue.is_current());
  }
  EXPECT_FALSE(overlapped);
  for (const auto& per_thread : seen) {
    ASSERT_EQ(per_thread.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(per_thread[i], i);
  }
}

TEST(SerialQueue, DestructionRunsWhatWasAlreadyQueued) {
  std::atomic<int> ran{0};
  {
    os::SerialQueue queue;
    for (int i = 0; i < 50; ++i) queue.async([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, SyncRunsAfterEarlierWorkOnTheQueueAndInlineFromTheQueueItself) {
  os::SerialQueue queue("test");
  std::vector<int> order;  // only ever touched on the queue's thread
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto record = [&](int value) {
    if (running.fetch_add(1) != 0) overlapped = true;
    order.push_back(value);
    running.fetch_sub(1);
  };
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        queue.async([&, t] { record(t); });
        bool ran_on_queue = false;
        std::size_t own_before = 0;
        queue.sync([&] {
          ran_on_queue = queue.is_current();
          own_before = static_cast<std::size_t>(std::count(order.begin(), order.end(), t));
          record(t);
        });
        EXPECT_TRUE(ran_on_queue);
        // This thread's earlier work, the async item just before included,
        // had run first.
        EXPECT_EQ(own_before, static_cast<std::size_t>(2 * i + 1));
      }
    });
  }
  for (auto& s : submitters) s.join();
  EXPECT_FALSE(overlapped);

  // From the queue's own thread a sync submit runs at once.
  bool inner_ran = false;
  queue.sync([&] {
    queue.sync([&] { inner_ran = true; });
    EXPECT_TRUE(inner_ran);
  });
  EXPECT_TRUE(inner_ran);
  queue.sync([&] { EXPECT_EQ(order.size(), 800u); });
}

TEST(Semaphore, WaitGivesUpAtItsBoundAndTakesOneSignalEach) {
  os::Semaphore semaphore;
  EXPECT_FALSE(semaphore.wait_for(10ms));
  std::thread signaller([&] {
    semaphore.signal();
    semaphore.signal();
  });
  EXPECT_TRUE(semaphore.wait_for(5s));
  EXPECT_TRUE(semaphore.wait_for(5s));
  signaller.join();
  EXPECT_FALSE(semaphore.wait_for(1ms));
}

// A thread told to stop leaves its wait at once: a wait far longer than the
// test's own time limit ends only because the stop was asked for.
TEST(Semaphore, AStopEndsAWaitAtOnceAndASignalThatCameFirstIsStillTaken) {
  os::Semaphore semaphore;
  EXPECT_FALSE(ondrix::test::result_of_stopped_wait(
      [&](const std::stop_token& stop) { return semaphore.wait_for(std::chrono::hours(1), stop); }));

  // Stopped already: no wait at all, but a signal waiting is taken.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(semaphore.wait_for(std::chrono::hours(1), stop.get_token()));
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait_for(std::chrono::hours(1), stop.get_token()));
}

}  // namespace
