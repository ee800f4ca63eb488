// A feature worker inside a selection capture or a paste while the
// application controller stops: the stop completes, the worker's last call
// reports failure, and the user's clipboard is left as it was.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/app_controller.h"
#include "common/refused_port.h"
#include "common/temp_home.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "support/thread_manager.h"

namespace {

class SelectionAtShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(ONDRIX_SOURCE_DIR);  // the bundled defaults
    ::setenv("ACCOUNTS_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(refused_.port())).c_str(), 1);
    auto& desk = os::Desktop::instance();
    desk.reset();
    desk.pasteboard().copy_text("the user's clipboard");
    auto terminal = desk.applications().launch({.name = "Terminal", .accessible = false});
    desk.applications().bring_to_front(terminal);
    terminal.focus_text_field("$ make test", {2, 9});
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir_);
    ::unsetenv("ACCOUNTS_SERVICE_URL");
    os::Desktop::instance().reset();
  }

  // Starts the controller in a running main loop, lets `worker` run on a
  // registered thread, stops the controller there, and ends the loop.
  static void stop_while(zunt::mac::AppController& controller, std::function<void()> worker) {
    auto& loop = os::MainLoop::instance();
    loop.post([&] {
      ASSERT_TRUE(controller.start());
      support::ThreadManager::instance().spawn(std::move(worker));
      controller.stop();
      loop.stop();
    });
    loop.run();
  }

  ondrix::test::TempHome home_;
  ondrix::test::RefusedPort refused_;
  std::filesystem::path previous_dir_;
};

TEST_F(SelectionAtShutdown, ACaptureThatCannotReachTheMainThreadAnyMoreFails) {
  zunt::mac::AppController controller;
  std::atomic<int> captured{0};
  std::string last_reason;
  // Captures until one is refused: only shut-down ends the loop.
  stop_while(controller, [&] {
    while (controller.selection_service.read_selected_text_via_clipboard_fallback().ok) ++captured;
    last_reason = controller.selection_service.last_failure_reason();
  });
  EXPECT_FALSE(controller.started);
  EXPECT_GT(captured.load(), 0) << "served while the stop still drained workers";
  EXPECT_EQ(last_reason, "clipboard_copy_failed");
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  EXPECT_EQ(os::Desktop::instance().pasteboard().text(), "the user's clipboard");
}

TEST_F(SelectionAtShutdown, APasteThatCannotReachTheMainThreadAnyMoreFails) {
  zunt::mac::AppController controller;
  std::atomic<int> pasted{0};
  stop_while(controller, [&] {
    while (controller.selection_service.output_text_via_clipboard_paste("x")) ++pasted;
  });
  EXPECT_FALSE(controller.started);
  EXPECT_GT(pasted.load(), 0);
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  // The last paste's restore comes due on the next run of the loop.
  EXPECT_TRUE(os::MainLoop::instance().run_until(
      [] { return os::Desktop::instance().pasteboard().text() == "the user's clipboard"; }, std::chrono::seconds(5)));
}

}  // namespace
