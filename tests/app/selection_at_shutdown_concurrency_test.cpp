// A feature worker inside a selection capture or a paste while the
// application controller stops: the stop completes, the worker's last call
// reports failure, and the user's clipboard is left as it was.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "os/main_loop.h"
#include "support/thread_manager.h"
#include "tests/app/controller_test.h"

namespace {

class SelectionAtShutdown : public ondrix::test::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    desk().pasteboard().copy_text("the user's clipboard");
    auto terminal = desk().applications().launch({.name = "Terminal", .accessible = false});
    desk().applications().bring_to_front(terminal);
    terminal.focus_text_field("$ make test", {2, 9});
  }

  // Starts the controller in a running main loop, lets `worker` run on a
  // registered thread, stops the controller there, and ends the loop.
  void stop_while(std::function<void()> worker) {
    auto& controller = make_controller();
    on_main_loop([&] {
      ASSERT_TRUE(controller.start());
      support::ThreadManager::instance().spawn(std::move(worker));
      controller.stop();
    });
  }
};

TEST_F(SelectionAtShutdown, ACaptureThatCannotReachTheMainThreadAnyMoreFails) {
  std::atomic<int> captured{0};
  std::string last_reason;
  // Captures until one is refused: only shut-down ends the loop.
  stop_while([&] {
    auto& selection = controller().selection_service;
    while (selection.read_selected_text_via_clipboard_fallback().ok) ++captured;
    last_reason = selection.last_failure_reason();
  });
  EXPECT_FALSE(controller().started);
  EXPECT_GT(captured.load(), 0) << "served while the stop still drained workers";
  EXPECT_EQ(last_reason, "clipboard_copy_failed");
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  EXPECT_EQ(desk().pasteboard().text(), "the user's clipboard");
}

TEST_F(SelectionAtShutdown, APasteThatCannotReachTheMainThreadAnyMoreFails) {
  std::atomic<int> pasted{0};
  stop_while([&] {
    while (controller().selection_service.output_text_via_clipboard_paste("x")) ++pasted;
  });
  EXPECT_FALSE(controller().started);
  EXPECT_GT(pasted.load(), 0);
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  // The last paste's restore comes due on the next run of the loop.
  EXPECT_TRUE(run_until([] { return desk().pasteboard().text() == "the user's clipboard"; }));
}

}  // namespace
