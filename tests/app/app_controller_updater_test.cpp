// The updater as the controller starts it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_controller.h"
#include "common/stand_in_update_framework.h"
#include "controller_fixture.h"

namespace {

using testing::HasSubstr;
using zunt::mac::AppController;

class ControllerUpdaterTest : public ondrix::test::ControllerFixture {};

TEST_F(ControllerUpdaterTest, WithoutTheFrameworkStartReportsItAndRunsOn) {
  AppController controller;
  testing::internal::CaptureStderr();
  on_main_loop([&] { EXPECT_TRUE(controller.start()); });
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[AppController] Sparkle updater unavailable: main bundle is nil\n"));
  EXPECT_TRUE(controller.started);
  EXPECT_FALSE(controller.updater.is_available());
  on_main_loop([&] { controller.stop(); });
}

// Started from a translocated download and declining the move: the
// framework from the bundle is running, but a manual check is refused until
// the application has moved.
TEST_F(ControllerUpdaterTest, ManualCheckIsRefusedWhileTheApplicationMustMove) {
  ondrix::test::TempDir downloads;
  const auto bundle = downloads.path() / "AppTranslocation/77AB/d/Ondrix.app";
  ondrix::test::StandInUpdateFramework framework;
  framework.install_in_bundle(bundle);
  os::Desktop::instance().alerts().answer_next_with("Not Now");

  AppController controller;
  on_main_loop([&] { EXPECT_TRUE(controller.start()); });
  EXPECT_TRUE(controller.updater.is_available());
  const auto sent = framework.messages().size();
  EXPECT_FALSE(controller.updater.check_for_updates());
  EXPECT_EQ(controller.updater.last_error(),
            "Move Ondrix.app to /Applications, reopen it, then check for updates again.");
  EXPECT_EQ(framework.messages().size(), sent);
  on_main_loop([&] { controller.stop(); });
  EXPECT_EQ(framework.selectors().back(), "controller invalidate");
}

}  // namespace
