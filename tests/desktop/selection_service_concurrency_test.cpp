/*
 * Checks how the selection service behaves when it is called from threads other than the one
 * running the main loop. Workers' copies, pastes and clipboard reads are expected to go through
 * the main thread, so the tests start workers from inside a posted task and serve the loop until
 * they finish. Two failure paths are covered: a worker left waiting when the loop is stopped, and
 * a worker calling while no loop runs. Both must return failure rather than block. The virtual
 * desktop and the main loop are process-wide instances, so each test resets the desktop before and
 * after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "desktop/selection_service.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace {

using namespace std::chrono_literals;
using os::MainLoop;
using os::virtual_desktop::RunningApp;
using zunt::mac::SelectionResult;
using zunt::mac::SelectionService;

// Upper bound on every wait, so a stuck worker fails the test instead of hanging it.
constexpr auto kBound = 10s;

class SelectionServiceThreads : public ::testing::Test {
 protected:
  void SetUp() override { desk().reset(); }
  void TearDown() override { desk().reset(); }

  static os::Desktop& desk() { return os::Desktop::instance(); }
  static MainLoop& loop() { return MainLoop::instance(); }

  static RunningApp launch_in_front(const os::virtual_desktop::AppDescription& description) {
    auto app = desk().applications().launch(description);
    desk().applications().bring_to_front(app);
    return app;
  }

  // Runs the main loop while `work` runs on a worker, the way the program's
  // shut-down does it: once the worker waits for the main thread, the loop
  // is stopped and the worker joined, both on the main thread.
  static void stop_while_a_worker_waits(const std::function<void()>& work) {
    // Declared outside the posted task so that, after run returns, the test can check the thread
    // was joined.
    std::thread worker;
    bool stopped_with_worker_waiting = false;
    // The worker is started only once the loop is running this task, because a call made before
    // the loop runs is refused.
    loop().post([&] {
      worker = std::thread(work);
      // Records whether exactly one synchronous call was seen waiting on the main thread within
      // the bound.
      stopped_with_worker_waiting = loop().wait_for_waiting_sync_calls_for_testing(1, kBound);
      // Stop comes before join. The main thread is busy inside this task, so the worker's wait can
      // only end through the stop, and joining first would never return.
      loop().stop();
      worker.join();
    });
    loop().run();
    EXPECT_TRUE(stopped_with_worker_waiting);
    // Not joinable proves the join inside the task really ran before run returned.
    EXPECT_FALSE(worker.joinable());
  }

  SelectionService service;
};

TEST_F(SelectionServiceThreads, AWorkerCaptureStrandedByShutDownFailsInsteadOfWaiting) {
  launch_in_front({.name = "TextEdit"}).focus_text_field("selected words", {0, 8});
  desk().pasteboard().copy_text("the user's clipboard");
  const auto count = desk().pasteboard().change_count();

  // Preset to ok, editable and "unset", so the expectations prove the call overwrote every field.
  SelectionResult result{true, true, "unset"};
  stop_while_a_worker_waits([&] { result = service.read_selected_text_via_clipboard_fallback(); });

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(service.last_capture_method(), "none");
  EXPECT_EQ(service.last_failure_reason(), "clipboard_copy_failed");
  // An unchanged count means nothing was written and nothing was restored.
  EXPECT_EQ(desk().pasteboard().change_count(), count) << "the copy never ran";
}

TEST_F(SelectionServiceThreads, AWorkerPasteStrandedByShutDownFailsInsteadOfWaiting) {
  auto editor = launch_in_front({.name = "TextEdit"});
  editor.focus_text_field("Dear team, ", {11, 0});
  desk().pasteboard().copy_text("the user's clipboard");

  bool pasted = true;
  bool written = true;
  std::string read = "unset";
  // Each call gets its own loop run, so each of the three is stranded on its own.
  stop_while_a_worker_waits([&] { pasted = service.output_text_via_clipboard_paste("the build is green"); });
  stop_while_a_worker_waits([&] { written = service.write_clipboard_text("notes"); });
  stop_while_a_worker_waits([&] { read = service.read_clipboard_text(); });

  EXPECT_FALSE(pasted);
  EXPECT_FALSE(written);
  EXPECT_EQ(read, "");
  EXPECT_EQ(editor.text(), "Dear team, ");
  // Neither the paste nor the write reached the pasteboard, so the user's text is still there.
  EXPECT_EQ(desk().pasteboard().text(), "the user's clipboard");
}

TEST_F(SelectionServiceThreads, WithoutARunningMainLoopWorkersFailAtOnce) {
  launch_in_front({.name = "TextEdit"}).focus_text_field("words", {0, 5});
  SelectionResult copied{true, true, "unset"};
  bool pasted = true;
  // No loop is served here, so both calls must come back at once for this join to return.
  std::thread([&] {
    copied = service.read_selected_text_via_clipboard_fallback();
    pasted = service.output_text_via_clipboard_paste("text");
  }).join();
  EXPECT_FALSE(copied.ok);
  EXPECT_EQ(service.last_failure_reason(), "clipboard_copy_failed");
  EXPECT_FALSE(pasted);
}

// Workers' copies and pastes run on the main thread one at a time while the
// main loop serves them, and the user's clipboard survives all of them.
void run_workers(int count, const std::function<void(int)>& work) {
  // Atomic because workers increment it while the loop's predicate reads it on the main thread.
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  // Started from inside the loop: a worker that asked before the loop ran
  // would be refused, as at shut-down.
  MainLoop::instance().post([&] {
    for (int w = 0; w < count; ++w) {
      // The worker index is captured by value because the loop variable keeps changing after the
      // thread starts.
      workers.emplace_back([&, w] {
        work(w);
        ++finished;
        MainLoop::instance().post([] {});  // have the loop look at `finished`
      });
    }
  });
  // Returns true once the predicate holds, or false when the bound runs out first.
  EXPECT_TRUE(MainLoop::instance().run_until([&] { return finished.load() == count; }, kBound));
  for (auto& worker : workers) worker.join();
}

TEST_F(SelectionServiceThreads, WorkersCopyThroughTheMainThread) {
  // Not accessible, so every read has to use the copy. The range {2, 9} over "$ make test" gives
  // "make test".
  launch_in_front({.name = "Terminal", .accessible = false}).focus_text_field("$ make test", {2, 9});
  desk().pasteboard().copy_text("the user's clipboard");
  constexpr int kWorkers = 3;
  constexpr int kRounds = 4;
  std::atomic<int> copied{0};
  run_workers(kWorkers, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      const auto result = service.read_selected_text_via_clipboard_fallback();
      if (result.ok && result.text == "make test") ++copied;
    }
  });
  // Three workers times four rounds: all 12 copies must succeed with the right text.
  EXPECT_EQ(copied.load(), kWorkers * kRounds);
  EXPECT_EQ(desk().pasteboard().text(), "the user's clipboard");
}

TEST_F(SelectionServiceThreads, WorkersPasteThroughTheMainThread) {
  auto editor = launch_in_front({.name = "TextEdit"});
  editor.focus_text_field("", {0, 0});
  desk().pasteboard().copy_text("the user's clipboard");
  constexpr int kWorkers = 3;
  constexpr int kRounds = 4;
  std::atomic<int> pasted{0};
  run_workers(kWorkers, [&](int w) {
    for (int i = 0; i < kRounds; ++i) {
      // Each worker pastes its own letter: worker 0 pastes "a", 1 pastes "b", 2 pastes "c".
      if (service.output_text_via_clipboard_paste(std::string(1, static_cast<char>('a' + w)))) ++pasted;
    }
  });
  EXPECT_EQ(pasted.load(), kWorkers * kRounds);
  // Only the length is checked, 12 characters, because the workers' pastes interleave in no fixed
  // order.
  EXPECT_EQ(editor.text().size(), static_cast<std::size_t>(kWorkers * kRounds));
  // The restore can land after the last paste returns, so the loop is served until it does.
  EXPECT_TRUE(loop().run_until([] { return desk().pasteboard().text() == "the user's clipboard"; }, kBound));
}

TEST_F(SelectionServiceThreads, CapturesFromManyThreadsShareTheCacheSafely) {
  auto editor = launch_in_front({.name = "TextEdit"});
  // Range {0, 6} over "shared selection" selects "shared". This test runs no main loop, so only
  // the accessibility path can succeed.
  editor.focus_text_field("shared selection", {0, 6});
  constexpr int kWorkers = 4;
  constexpr int kRounds = 50;
  std::atomic<int> ok{0};
  std::atomic<bool> stop_readers{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const auto result = (w % 2 == 0) ? service.capture_selected_text_for_action() : service.probe_selected_text();
        if (result.ok && result.text == "shared") ++ok;
        // Every tenth round clears the cache, so clearing races with captures and with the reader
        // below.
        if (i % 10 == 0) service.clear_cache();
      }
    });
  }
  // Calls every accessor in a tight loop, so reads of the shared state overlap the writers.
  std::thread reader([&] {
    while (!stop_readers) {
      service.has_valid_cache();
      service.cache_age_ms();
      service.last_capture_method();
      service.last_failure_reason();
    }
  });
  for (auto& worker : workers) worker.join();
  stop_readers = true;
  reader.join();
  EXPECT_EQ(ok.load(), kWorkers * kRounds);
  // The app is accessible, so the last capture reports "ax".
  EXPECT_EQ(service.last_capture_method(), "ax");
}

}  // namespace
