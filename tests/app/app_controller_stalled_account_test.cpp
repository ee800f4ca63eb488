// A signed-in start against an account service that accepts connections and
// never answers: nothing the user sees waits for it, and stopping ends what
// is still waiting on it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/stalled_port.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;

class StalledAccountService : public ondrix::test::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_NE(stalled_.port(), 0);
    ::setenv("ACCOUNTS_SERVICE_URL", stalled_.url(), 1);
  }

  ondrix::test::StalledPort stalled_;
};

TEST_F(StalledAccountService, PagesAndHotkeysDoNotWaitForItAndStoppingEndsItsRequests) {
  write_user_settings({{"auth", {{"sessionId", "session-1"}}},
                       {"license", {{"deviceId", "device-1"}}},
                       {"onboarding", {{"completed", true}}},
                       {"hotkeys", {{"voice_to_text", "F1"}}}});
  make_controller();
  start();  // the pages have loaded, the overlay page is ready

  // The session refresh went out and is still waiting for its answer.
  ASSERT_TRUE(run_until([&] { return stalled_.connections() >= 1; }, 10s));
  EXPECT_EQ(stalled_.open_connections(), stalled_.connections()) << "nothing has given up on the service yet";
  EXPECT_FALSE(controller().entitlements_client.is_realtime_connected());

  auto& dictation = controller().voice_to_text_feature;
  keyboard().press("F1");
  settle();
  EXPECT_TRUE(dictation.is_recording()) << "the dictation hotkey is handled meanwhile";
  keyboard().release("F1");
  settle();

  // Stopping cancels the refresh: the connection is given up at once, while
  // stop is still under way, not when the request's own timeout runs out
  // (stop would wait for that).
  bool given_up_during_stop = false;
  std::thread watcher([&] { given_up_during_stop = stalled_.wait_for_open_connections_at_most(0, 5s); });
  stop_controller();
  watcher.join();
  EXPECT_TRUE(given_up_during_stop) << stalled_.open_connections() << " connection(s) still open";
}

}  // namespace
