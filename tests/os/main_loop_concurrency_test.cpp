#include "os/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "os/semaphore.h"

namespace {

using namespace std::chrono_literals;
using os::MainLoop;

constexpr auto kBound = 10s;

MainLoop& loop() { return MainLoop::instance(); }

// Runs the loop until everything posted so far has run, so that no test
// leaves work behind for the next.
void drain() {
  bool drained = false;
  loop().post([&] { drained = true; });
  ASSERT_TRUE(loop().run_until([&] { return drained; }, kBound));
}

TEST(MainLoop, IsMainThreadHoldsOnlyOnTheProcessMainThread) {
  EXPECT_TRUE(MainLoop::is_main_thread());
  bool on_worker = true;
  std::thread([&] { on_worker = MainLoop::is_main_thread(); }).join();
  EXPECT_FALSE(on_worker);
}

TEST(MainLoop, RunsWorkFromManyThreadsOnTheMainThreadInPostingOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);  // only touched on the main thread
  std::atomic<bool> off_main{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        loop().post([&, t, i] {
          if (!MainLoop::is_main_thread()) off_main = true;
          seen[t].push_back(i);
        });
      }
    });
  }
  const auto all_seen = [&] {
    for (const auto& per_thread : seen) {
      if (per_thread.size() != static_cast<size_t>(kPerThread)) return false;
    }
    return true;
  };
  EXPECT_TRUE(loop().run_until(all_seen, kBound));
  for (auto& p : producers) p.join();

  EXPECT_FALSE(off_main);
  for (const auto& per_thread : seen) {
    ASSERT_EQ(per_thread.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(per_thread[i], i);
  }
}

TEST(MainLoop, WorkPostedWhileNotRunningWaitsForTheNextRun) {
  std::vector<int> order;
  std::thread([&] {
    loop().post([&] { order.push_back(1); });
    loop().post([&] { order.push_back(2); });
  }).join();
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(loop().run_until([&] { return order.size() == 2; }, kBound));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoop, RunUntilReportsWhetherThePredicateHeld) {
  EXPECT_FALSE(loop().run_until([] { return false; }, 20ms));
  EXPECT_FALSE(loop().is_running());

  std::atomic<bool> flag{false};
  std::thread setter([&] { loop().post([&] { flag = true; }); });
  EXPECT_TRUE(loop().run_until([&] { return flag.load(); }, kBound));
  setter.join();

  // Already true: returns at once without needing any work.
  EXPECT_TRUE(loop().run_until([] { return true; }, 0ms));
}

TEST(MainLoop, RunEndsWhenStoppedFromAnotherThreadAndCanRunAgain) {
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> ran{false};
    std::thread stopper([&] {
      loop().post([&] {
        ran = true;
        EXPECT_TRUE(loop().is_running());
        std::thread([] { loop().stop(); }).join();
      });
    });
    loop().run();
    stopper.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(loop().is_running());
  }
}

TEST(MainLoop, RunOffTheMainThreadIsRefused) {
  bool result = true;
  std::thread([&] { result = loop().run_until([] { return true; }, kBound); }).join();
  EXPECT_FALSE(result);
}

TEST(MainLoop, PostAfterFiresOnTheMainThreadNoSoonerThanItsDelay) {
  const auto posted_at = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point fired_at;
  bool on_main = false;
  bool fired = false;
  std::thread([&] {
    loop().post_after(30ms, [&] {
      fired_at = std::chrono::steady_clock::now();
      on_main = MainLoop::is_main_thread();
      fired = true;
    });
  }).join();
  EXPECT_TRUE(loop().run_until([&] { return fired; }, kBound));
  EXPECT_TRUE(on_main);
  EXPECT_GE(fired_at - posted_at, 30ms);
}

TEST(MainLoop, PostAfterWithoutDelayRunsAtTheNextTurn) {
  bool fired = false;
  loop().post_after(-5ms, [&] { fired = true; });
  EXPECT_TRUE(loop().run_until([&] { return fired; }, kBound));
}

// A repeating timer stops for good once cancelled, whoever cancels it.
struct CancelCase {
  const char* name;
  bool from_inside_callback;
  friend std::ostream& operator<<(std::ostream& out, const CancelCase& c) { return out << c.name; }
};

class MainLoopTimerCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(MainLoopTimerCancel, ARepeatingTimerNeverFiresAgainOnceCancelled) {
  constexpr int kFiresBeforeCancel = 3;
  int fires = 0;  // only touched on the main thread
  bool off_main = false;
  bool cancelled = false;
  os::Semaphore reached;
  MainLoop::TimerId id = 0;
  std::thread starter([&] {
    id = loop().start_timer(2ms, [&] {
      if (!MainLoop::is_main_thread()) off_main = true;
      ++fires;
      if (fires != kFiresBeforeCancel) return;
      if (GetParam().from_inside_callback) {
        loop().cancel_timer(id);
        cancelled = true;
      } else {
        reached.signal();
      }
    });
  });
  starter.join();  // `id` is written before the loop can run the timer

  std::thread canceller;
  if (!GetParam().from_inside_callback) {
    canceller = std::thread([&] {
      ASSERT_TRUE(reached.wait_for(kBound));
      loop().cancel_timer(id);
      loop().post([&] { cancelled = true; });
    });
  }
  EXPECT_TRUE(loop().run_until([&] { return cancelled; }, kBound));
  if (canceller.joinable()) canceller.join();
  const int fires_at_cancel = fires;
  EXPECT_GE(fires_at_cancel, kFiresBeforeCancel);

  // Many intervals later it still has not fired.
  EXPECT_FALSE(loop().run_until([] { return false; }, 50ms));
  EXPECT_EQ(fires, fires_at_cancel);
  EXPECT_FALSE(off_main);
}

INSTANTIATE_TEST_SUITE_P(ByCanceller, MainLoopTimerCancel,
                         ::testing::Values(CancelCase{"InsideItsCallback", true},
                                           CancelCase{"FromAWorker", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainLoop, RunOnMainSyncOnTheMainThreadRunsInlineEvenWhenTheLoopIsNotRunning) {
  bool ran = false;
  EXPECT_TRUE(loop().run_on_main_sync([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(MainLoop, RunOnMainSyncFromAWorkerReturnsAfterItsWorkRanOnTheMainThread) {
  bool returned = false;  // set on the main thread, by the worker's post
  bool result = false;
  bool ran_on_main = false;
  bool ran_before_return = false;
  std::thread worker;
  loop().post([&] {  // the loop is running once this runs
    worker = std::thread([&] {
      result = loop().run_on_main_sync([&] { ran_on_main = MainLoop::is_main_thread(); });
      ran_before_return = ran_on_main;
      loop().post([&] { returned = true; });
    });
  });
  EXPECT_TRUE(loop().run_until([&] { return returned; }, kBound));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(ran_before_return);
}

TEST(MainLoop, RunOnMainSyncWhileTheLoopIsNotRunningReturnsFalseAndNeverRunsItsWork) {
  bool result = true;
  std::atomic<bool> ran{false};
  std::thread([&] { result = loop().run_on_main_sync([&] { ran = true; }); }).join();
  EXPECT_FALSE(result);
  drain();  // a later run must not pick it up either
  EXPECT_FALSE(ran);
}

// Shut-down as the application does it: a task on the main thread stops the
// loop and then joins its workers, one of which is waiting for the main thread.
TEST(MainLoop, StoppingReleasesAWaitingWorkerWithFalseAndItsWorkNeverRuns) {
  std::atomic<bool> ran{false};
  bool result = true;
  bool late_result = true;
  loop().post([&] {
    std::thread worker([&] { result = loop().run_on_main_sync([&] { ran = true; }); });
    EXPECT_TRUE(loop().wait_for_waiting_sync_calls_for_testing(1, kBound));
    loop().stop();
    worker.join();  // would never return if the worker were still waiting
    std::thread late([&] { late_result = loop().run_on_main_sync([&] { ran = true; }); });
    late.join();
  });
  loop().run();

  EXPECT_FALSE(result);
  EXPECT_FALSE(late_result);
  EXPECT_EQ(loop().waiting_sync_calls_for_testing(), 0u);
  drain();  // the first worker's work is still queued: it must be skipped
  EXPECT_FALSE(ran);
}

TEST(MainLoop, ARunEndingWhileAWorkerWaitsReleasesItWithFalse) {
  std::atomic<bool> ran{false};
  bool result = true;
  std::thread worker;
  bool worker_waits = false;
  loop().post([&] {
    worker = std::thread([&] { result = loop().run_on_main_sync([&] { ran = true; }); });
    worker_waits = loop().wait_for_waiting_sync_calls_for_testing(1, kBound);
  });
  // The predicate holds right after the task that saw the worker wait, before
  // the worker's work could run: the run ends with the work still queued.
  EXPECT_TRUE(loop().run_until([&] { return worker_waits; }, kBound));
  worker.join();
  EXPECT_FALSE(result);
  drain();
  EXPECT_FALSE(ran);
}

TEST(MainLoop, StopWhileNotRunningDoesNotAffectTheNextRun) {
  loop().stop();
  bool ran = false;
  loop().post([&] { ran = true; });
  EXPECT_TRUE(loop().run_until([&] { return ran; }, kBound));
}

}  // namespace

namespace {

// Shut-down waits for workers from inside a task; the main queue must keep
// moving meanwhile, so a worker needing the main thread can finish.
TEST(MainLoopNested, ServesWorkFromInsideATaskUntilThePredicateHolds) {
  auto& loop = os::MainLoop::instance();
  std::atomic<bool> worker_done{false};
  bool nested_result = false;
  std::thread worker;
  loop.post([&] {
    worker = std::thread([&] {
      const bool ran = loop.run_on_main_sync([] {});
      worker_done = ran;
      loop.post([] {});  // wake the loop to look at the predicate
    });
    nested_result = loop.run_nested_until([&] { return worker_done.load(); }, std::chrono::seconds(5));
    loop.stop();
  });
  loop.run();
  worker.join();
  EXPECT_TRUE(nested_result);
  EXPECT_TRUE(worker_done.load());
}

TEST(MainLoopNested, GivesUpAtItsBoundAndTheEnclosingRunGoesOn) {
  auto& loop = os::MainLoop::instance();
  bool nested_result = true;
  bool later_task_ran = false;
  loop.post([&] {
    nested_result = loop.run_nested_until([] { return false; }, std::chrono::milliseconds(20));
    loop.post([&] {
      later_task_ran = true;
      loop.stop();
    });
  });
  loop.run();
  EXPECT_FALSE(nested_result);
  EXPECT_TRUE(later_task_ran);
}

}  // namespace
