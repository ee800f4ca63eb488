#include "support/thread_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_home.h"
#include "os/semaphore.h"

namespace {

using namespace std::chrono_literals;
using support::ThreadManager;

constexpr auto kBound = 10s;

// Holds workers until the test lets them go; every wait is bounded so that a
// failing test ends instead of hanging.
class Gate {
 public:
  void open(int workers) {
    for (int i = 0; i < workers; ++i) semaphore_.signal();
  }
  void pass() { semaphore_.wait_for(kBound); }

 private:
  os::Semaphore semaphore_;
};

// The registry is process-wide: every test starts and ends with it empty and
// no reaper at work.
class ThreadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager().join_all();
    ASSERT_EQ(manager().registered_count(), 0u);
    ASSERT_FALSE(manager().is_reaping_for_testing());
  }
  void TearDown() override { manager().join_all(); }

  static ThreadManager& manager() { return ThreadManager::instance(); }

  void spawn_quick(int count) {
    for (int i = 0; i < count; ++i) manager().spawn([this] { finished.fetch_add(1); });
  }

  std::atomic<int> finished{0};
};

TEST_F(ThreadManagerTest, The33rdSpawnHandsAll32ToAReaperAndRegistersItselfAlone) {
  Gate gate;  // keeps the handed-over threads, and so the reaper, busy
  for (int i = 1; i <= 32; ++i) {
    manager().spawn([&] {
      gate.pass();
      finished.fetch_add(1);
    });
    EXPECT_EQ(manager().registered_count(), static_cast<std::size_t>(i)) << "after spawn " << i;
    EXPECT_FALSE(manager().is_reaping_for_testing());
  }

  spawn_quick(1);
  EXPECT_EQ(manager().registered_count(), 1u);
  EXPECT_TRUE(manager().is_reaping_for_testing());

  gate.open(32);
  EXPECT_TRUE(manager().wait_until_reaper_idle_for_testing(kBound));
  EXPECT_GE(finished.load(), 32);  // the reaper joined every handed-over thread
  EXPECT_EQ(manager().registered_count(), 1u);
}

TEST_F(ThreadManagerTest, ALongRunningThreadDelaysTheReaperAndTheNextSpawnAfterItHandsOverTheBacklog) {
  Gate slow;
  std::atomic<bool> slow_finished{false};
  manager().spawn([&] {
    slow.pass();
    slow_finished = true;
  });
  spawn_quick(31);
  spawn_quick(1);  // hands the 32 over; the reaper now waits for the slow one
  ASSERT_TRUE(manager().is_reaping_for_testing());

  spawn_quick(40);
  EXPECT_EQ(manager().registered_count(), 41u);  // grew past 32: no second hand-over while reaping
  EXPECT_TRUE(manager().is_reaping_for_testing());

  slow.open(1);
  ASSERT_TRUE(manager().wait_until_reaper_idle_for_testing(kBound));
  EXPECT_TRUE(slow_finished);
  EXPECT_EQ(manager().registered_count(), 41u);  // nothing is handed over until someone spawns

  spawn_quick(1);
  EXPECT_EQ(manager().registered_count(), 1u);
  ASSERT_TRUE(manager().wait_until_reaper_idle_for_testing(kBound));
  manager().join_all();
  EXPECT_EQ(finished.load(), 31 + 1 + 40 + 1);
}

TEST_F(ThreadManagerTest, JoinAllWithNothingRegisteredReturnsAtOnce) {
  manager().join_all();
  EXPECT_EQ(manager().registered_count(), 0u);
  EXPECT_FALSE(manager().is_reaping_for_testing());
}

TEST_F(ThreadManagerTest, JoinAllWaitsForARunningReaperAndItsWholeList) {
  Gate slow;
  std::atomic<bool> slow_finished{false};
  manager().spawn([&] {
    slow.pass();
    slow_finished = true;
  });
  spawn_quick(32);  // the 33rd spawn hands the slow one over
  ASSERT_EQ(manager().registered_count(), 1u);
  ASSERT_TRUE(manager().is_reaping_for_testing());

  os::Semaphore joining;
  std::atomic<bool> slow_finished_when_join_returned{false};
  std::thread shut_down([&] {
    joining.signal();
    manager().join_all();
    slow_finished_when_join_returned = slow_finished.load();
  });
  ASSERT_TRUE(joining.wait_for(kBound));
  slow.open(1);
  shut_down.join();

  EXPECT_TRUE(slow_finished_when_join_returned);
  EXPECT_FALSE(manager().is_reaping_for_testing());
  EXPECT_EQ(manager().registered_count(), 0u);
  EXPECT_EQ(finished.load(), 32);
}

TEST_F(ThreadManagerTest, JoinAllCalledAgainWaitsOnlyForThreadsSpawnedSince) {
  spawn_quick(3);
  manager().join_all();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(manager().registered_count(), 0u);

  Gate gate;
  std::atomic<bool> newer_finished{false};
  manager().spawn([&] {
    gate.pass();
    newer_finished = true;
  });
  EXPECT_EQ(manager().registered_count(), 1u);  // the first call's threads are gone for good

  os::Semaphore joining;
  std::thread opener([&] {
    joining.wait_for(kBound);
    gate.open(1);
  });
  joining.signal();
  manager().join_all();
  EXPECT_TRUE(newer_finished);
  EXPECT_EQ(manager().registered_count(), 0u);
  opener.join();
}

// The exit path: a registered thread still running when the process exits is
// joined by the registry's destruction, so its last words reach the disk.
// The worker is held until exit has begun (an atexit handler registered after
// the registry was built runs before the registry is destroyed).
os::Semaphore exit_has_begun;

TEST_F(ThreadManagerTest, ProcessExitWithoutJoinAllStillJoinsRegisteredThreads) {
  ondrix::test::TempDir dir;
  const std::filesystem::path marker = dir.path() / "worker-finished";

  EXPECT_EXIT(
      {
        manager().spawn([marker] {
          exit_has_begun.wait_for(kBound);
          std::ofstream(marker) << "done";
        });
        std::atexit([] { exit_has_begun.signal(); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  EXPECT_EQ(ondrix::test::read_text(marker), "done");
}

}  // namespace
