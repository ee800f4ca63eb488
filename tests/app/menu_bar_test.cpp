// The controller's menu-bar item: the pause it mirrors and the quit that
// ends the application's run.

#include <gtest/gtest.h>

#include "os/application.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class MenuBarTest : public ondrix::test::ControllerTest {
 protected:
  static os::virtual_desktop::StatusBar& bar() { return desk().status_bar(); }
  // Lists the menu entries in order, with "---" for each separator, so a whole menu compares as
  // one vector; it dereferences item(), so callers first check that the item exists.
  static std::vector<std::string> titles() {
    std::vector<std::string> out;
    const auto item = bar().item();
    for (const auto& entry : item->entries) out.push_back(entry.separator ? "---" : entry.title);
    return out;
  }
};

TEST_F(MenuBarTest, PauseAndResumeFlipTheTitleAndReachTheController) {
  start();
  auto& c = controller();
  ASSERT_TRUE(bar().item().has_value());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Open Settings", "Pause", "---", "Quit Ondrix"}));

  // What the settings page heard last after the person chose `entry`.
  auto status_after_choosing = [&](const std::string& entry) {
    // Settling before mark() keeps answers to earlier messages out of received(), so back() is the
    // answer to this choice; with nothing received it returns an empty json, and the checks fail
    // instead of reading an empty vector.
    settle();
    mark();
    EXPECT_TRUE(bar().choose(entry));
    settle();
    const auto received = settings_page().received();
    return received.empty() ? json() : received.back();
  };

  json status = status_after_choosing("Pause");
  EXPECT_TRUE(c.runtime_paused);
  EXPECT_TRUE(c.settings_store.get_bool("runtime.paused", false));
  // Index 1 is the entry that toggles, so its title shows the state just set.
  EXPECT_EQ(titles()[1], "Resume");
  EXPECT_EQ(status["type"], "STATUS");
  EXPECT_EQ(status["payload"]["status"], "paused");

  status = status_after_choosing("Resume");
  EXPECT_FALSE(c.runtime_paused);
  EXPECT_FALSE(c.settings_store.get_bool("runtime.paused", true));
  EXPECT_EQ(titles()[1], "Pause");
  EXPECT_EQ(status["payload"]["status"], "running");

  EXPECT_TRUE(bar().choose("Open Settings"));
  EXPECT_TRUE(desk().windows().find("Ondrix")->visible);
}

// As the process entry runs it: Quit stops the controller and the
// application's run returns.
TEST_F(MenuBarTest, QuitStopsTheControllerAndEndsTheRun) {
  auto& app = os::Application::shared();
  auto& controller = make_controller();
  bool quit_chosen = false;
  bool timed_out = false;
  // Start-up and Quit run inside did_finish_launching, as in the real launch; the 10-second timer
  // ends a run that Quit failed to end and marks it as timed out.
  app.set_delegate({.did_finish_launching =
                        [&] {
                          os::MainLoop::instance().post_after(10s, [&] {
                            timed_out = true;
                            app.terminate();
                          });
                          ASSERT_TRUE(controller.start());
                          quit_chosen = bar().choose("Quit Ondrix");
                        },
                    .will_terminate = [&] { controller.stop(); }});
  app.run();
  // Clears the delegate, whose lambdas capture this test's locals by reference.
  app.set_delegate({});
  EXPECT_TRUE(quit_chosen);
  EXPECT_FALSE(timed_out);
  // Only will_terminate calls stop(), so a cleared started flag shows the quit went through the
  // delegate.
  EXPECT_FALSE(controller.started);
}

}  // namespace
