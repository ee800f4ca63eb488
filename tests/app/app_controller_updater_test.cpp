// The updater as the controller starts it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "common/stand_in_update_framework.h"
#include "tests/app/controller_test.h"

namespace {

using testing::HasSubstr;

class ControllerUpdaterTest : public ondrix::test::ControllerTest {};

TEST_F(ControllerUpdaterTest, WithoutTheFrameworkStartReportsItAndRunsOn) {
  bool started = false;
  EXPECT_THAT(ondrix::test::stderr_of([&] { started = start_controller(); }),
              HasSubstr("[AppController] Sparkle updater unavailable: main bundle is nil\n"));
  EXPECT_TRUE(started);
  EXPECT_TRUE(controller().started);
  EXPECT_FALSE(controller().updater.is_available());
}

// Started from a translocated download and declining the move: the
// framework from the bundle is running, but a manual check is refused until
// the application has moved.
TEST_F(ControllerUpdaterTest, ManualCheckIsRefusedWhileTheApplicationMustMove) {
  ondrix::test::TempDir downloads;
  const auto bundle = downloads.path() / "AppTranslocation/77AB/d/Ondrix.app";
  ondrix::test::StandInUpdateFramework framework;
  framework.install_in_bundle(bundle);
  desk().alerts().answer_next_with("Not Now");

  start();
  auto& updater = controller().updater;
  EXPECT_TRUE(updater.is_available());
  const auto sent = framework.messages().size();
  EXPECT_FALSE(updater.check_for_updates());
  EXPECT_EQ(updater.last_error(), "Move Ondrix.app to /Applications, reopen it, then check for updates again.");
  EXPECT_EQ(framework.messages().size(), sent);
  stop_controller();
  EXPECT_EQ(framework.selectors().back(), "controller invalidate");
}

}  // namespace
