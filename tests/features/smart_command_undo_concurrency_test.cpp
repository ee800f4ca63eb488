// Command runs on several worker threads replacing selections while the
// main thread undoes: the undo state is stored by the runs and taken by the
// undos under its lock, every run ends in exactly one outcome, and no undo
// restores a text twice.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "features/commands/undo_state.h"
#include "tests/features/command_execute_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class SmartCommandUndoConcurrency : public ondrix::test::CommandExecuteTest {};

TEST_F(SmartCommandUndoConcurrency, RunsOnWorkersAndUndosOnTheMainThreadEachEndOnce) {
  constexpr int kRuns = 4;
  editor_showing("thanks for the update team");
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kRuns; ++i) {
    workers.emplace_back([&] {
      feature_.execute_command("rewrite");
      ++finished;
      os::MainLoop::instance().post([] {});
    });
  }
  int undos = 0;
  EXPECT_TRUE(ondrix::test::run_main_until(
      [&] {
        // The overlay's undo button, pressed again and again meanwhile.
        feature_.undo_last();
        ++undos;
        return finished == kRuns;
      },
      20s));
  for (std::thread& worker : workers) worker.join();

  int rewrites = 0;
  int reverted = 0;
  for (const json& done : payloads("ACTION_COMPLETE")) {
    if (done["action"] == "rewrite") ++rewrites;
    if (done["action"] == "undo" && done["success"] == true) ++reverted;
  }
  EXPECT_EQ(rewrites, kRuns);
  EXPECT_LE(reverted, static_cast<int>(payloads("OVERLAY_SHOW_UNDO").size()));
  EXPECT_EQ(static_cast<int>(payloads("ACTION_COMPLETE").size()), kRuns + undos);
}

TEST(UndoStateConcurrency, OneStoredUndoIsTakenByOneOfManyThreads) {
  using features::smart_commands::UndoState;
  UndoState state;
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    state.store("original", "com.apple.TextEdit", UndoState::Clock::now());
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        if (state.take(UndoState::Clock::now(), "com.apple.TextEdit").verdict == UndoState::Verdict::ready) ++taken;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(taken, 1) << round;
    EXPECT_FALSE(state.available());
  }
}

}  // namespace
