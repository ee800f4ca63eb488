// Quit from the menu-bar item ends the whole process with exit code 0. The
// process entry runs in a child process of this test, with the test's own
// HOME and so its own single-instance lock and control socket.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/process_entry.h"
#include "common/child_process.h"
#include "common/controller_environment.h"
#include "os/application.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace {

TEST(MenuBarQuitLaunch, QuitEndsTheProcessWithExitCodeZero) {
  ASSERT_EQ(ondrix::test::running_thread_count(), 1);  // safe to fork
  ondrix::test::ControllerEnvironment environment;

  ondrix::test::ChildProcess child([] {
    auto& loop = os::MainLoop::instance();
    bool quit_chosen = false;
    // The run first delivers "did finish launching" (the controller starts),
    // then this: the user opens the menu and chooses Quit.
    loop.post([&loop, &quit_chosen] {
      loop.post([&quit_chosen] { quit_chosen = os::Desktop::instance().status_bar().choose("Quit Ondrix"); });
    });
    // Should the menu not answer, the run still ends (and the test fails).
    loop.post_after(std::chrono::seconds(20), [] { os::Application::shared().terminate(); });
    const int code = zunt::mac::process_entry::run();
    return quit_chosen ? code : 4;  // not the primary instance, or no menu
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
