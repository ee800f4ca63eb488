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

TEST_F(ThreadManagerTest, SpawnsPast32HandTheEndedThreadsToAReaperAndKeepTheRunningOnes) {
  Gate gate;  // keeps the first 32 running
  std::atomic<int> gated_finished{0};
  for (int i = 1; i <= 32; ++i) {
    manager().spawn([&] {
      gate.pass();
      gated_finished.fetch_add(1);
    });
    EXPECT_EQ(manager().registered_count(), static_cast<std::size_t>(i)) << "after spawn " << i;
    EXPECT_FALSE(manager().is_reaping_for_testing());
  }

  spawn_quick(1);  // all 32 still run: nothing to hand over
  EXPECT_EQ(manager().registered_count(), 33u);
  EXPECT_FALSE(manager().is_reaping_for_testing());

  gate.open(32);
  // Once they have ended, the next spawns hand them over.
  for (int i = 0; i < 1000 && (gated_finished.load() < 32 || manager().registered_count() >= 32); ++i) {
    spawn_quick(1);
    ASSERT_TRUE(manager().wait_until_reaper_idle_for_testing(kBound));
  }
  EXPECT_EQ(gated_finished.load(), 32);
  EXPECT_LT(manager().registered_count(), 32u);
}

// A thread that lives as long as the program (the idle loop) stays
// registered instead of holding a reaper up for good, so that the threads
// after it are still joined and their stacks given back.
TEST_F(ThreadManagerTest, ALongRunningThreadNeverHoldsUpTheReaperAndLaterThreadsAreStillJoined) {
  Gate slow;
  std::atomic<bool> slow_finished{false};
  manager().spawn([&] {
    slow.pass();
    slow_finished = true;
  });
  constexpr int kQuick = 200;
  for (int i = 0; i < kQuick; ++i) {
    spawn_quick(1);
    ASSERT_TRUE(manager().wait_until_reaper_idle_for_testing(kBound)) << "the reaper waits for the slow thread";
  }
  EXPECT_LT(manager().registered_count(), 64u);  // not every thread since the slow one
  EXPECT_FALSE(slow_finished);

  slow.open(1);
  manager().join_all();
  EXPECT_TRUE(slow_finished);
  EXPECT_EQ(finished.load(), kQuick);
}

TEST_F(ThreadManagerTest, JoinAllWithNothingRegisteredReturnsAtOnce) {
  manager().join_all();
  EXPECT_EQ(manager().registered_count(), 0u);
  EXPECT_FALSE(manager().is_reaping_for_testing());
}

TEST_F(ThreadManagerTest, JoinAllWaitsForTheReaperAndEveryRegisteredThread) {
  Gate slow;
  std::atomic<bool> slow_finished{false};
  manager().spawn([&] {
    slow.pass();
    slow_finished = true;
  });
  spawn_quick(32);  // the 33rd spawn may hand over what ended; the slow one stays
  ASSERT_GE(manager().registered_count(), 1u);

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
