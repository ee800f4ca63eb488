// The offer to move the application into the Applications folder when it
// runs from a disk image or a translocated download.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_controller.h"
#include "common/child_process.h"
#include "common/controller_environment.h"
#include "common/file_watch.h"
#include "os/application.h"
#include "tests/app/controller_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ondrix::test::read_text;
using ondrix::test::TempDir;
using ondrix::test::write_text;
using testing::HasSubstr;
using zunt::mac::AppController;

constexpr const char* kOfferTitle = "Move Ondrix to Applications?";
constexpr const char* kOfferText =
    "Ondrix is running from the downloaded disk image. Move it to /Applications so launches and in-app updates "
    "work like a normal Mac app.";
constexpr const char* kFailureTitle = "Couldn\u2019t move Ondrix automatically";
constexpr const char* kFailureText = "Move Ondrix.app into /Applications manually, then reopen it from there.\n\n";

// A bundle whose executable, when run, notes its own path in `marker`.
fs::path make_bundle(const fs::path& at, const fs::path& marker) {
  write_text(at / "Contents/MacOS/ondrix", "#!/bin/sh\necho \"relaunched $0\" >> '" + marker.string() + "'\n");
  fs::permissions(at / "Contents/MacOS/ondrix", fs::perms(0755));
  write_text(at / "Contents/Info.plist", "<plist/>");
  return at;
}

class MoveToApplicationsTest : public ondrix::test::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    applications_ = dir_.path() / "Applications";
    fs::create_directories(applications_);
    ::setenv("ONDRIX_APPLICATIONS_DIR", applications_.c_str(), 1);
    os::Application::shared().set_activation_policy(os::ActivationPolicy::accessory);
  }
  void TearDown() override {
    ::unsetenv("ONDRIX_APPLICATIONS_DIR");
    ControllerTest::TearDown();
  }

  // A quarantined download the system runs from a translocated copy.
  fs::path translocated_bundle() {
    return make_bundle(dir_.path() / "private/var/folders/AppTranslocation/4F2A/d/Ondrix.app", dir_.path() / "marker");
  }
  std::vector<os::virtual_desktop::AlertRecord> alerts() { return desk().alerts().shown(); }

  TempDir dir_;
  fs::path applications_;
};

TEST_F(MoveToApplicationsTest, NoOfferWhereTheApplicationMayStay) {
  const auto activations = os::Application::shared().activation_count_for_testing();
  EXPECT_TRUE(AppController::prompt_move_to_applications_if_needed());  // a bare executable has no bundle
  desk().launch_location().open_from(make_bundle(home_.path() / "Apps/Ondrix.app", "/dev/null"));
  EXPECT_TRUE(AppController::prompt_move_to_applications_if_needed());
  desk().launch_location().open_from("/Volumesque/Ondrix.app");
  EXPECT_TRUE(AppController::prompt_move_to_applications_if_needed());
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(os::Application::shared().activation_count_for_testing(), activations);
}

// Declining goes on with start-up from where the application is, with the
// menu-bar policy back; the offer comes again on the next launch.
TEST_F(MoveToApplicationsTest, DecliningStartsFromWhereTheApplicationIs) {
  desk().launch_location().open_from(translocated_bundle());
  desk().alerts().answer_next_with("Not Now");
  // Not a first launch, so the settings window does not come to the front too.
  write_user_settings();
  const auto activations = os::Application::shared().activation_count_for_testing();

  start();
  EXPECT_TRUE(controller().started);
  const auto shown = alerts();
  ASSERT_EQ(shown.size(), 1u);
  const auto& offer = shown[0];
  EXPECT_EQ(offer.description.title, kOfferTitle);
  EXPECT_EQ(offer.description.text, kOfferText);
  EXPECT_EQ(offer.description.style, os::AlertStyle::informational);
  EXPECT_EQ(offer.description.buttons, (std::vector<std::string>{"Move to Applications", "Not Now"}));
  EXPECT_EQ(offer.pressed, "Not Now");
  EXPECT_EQ(os::Application::shared().activation_count_for_testing(), activations + 1);  // brought in front for it
  EXPECT_EQ(os::Application::shared().activation_policy(), os::ActivationPolicy::accessory);
  EXPECT_TRUE(fs::is_empty(applications_));
  stop_controller();

  desk().alerts().answer_next_with("Not Now");
  EXPECT_TRUE(AppController::prompt_move_to_applications_if_needed());
  EXPECT_EQ(alerts().size(), 2u);  // nothing is remembered
}

// A copy that fails tells the user why and goes on from where the
// application is.
TEST_F(MoveToApplicationsTest, FailedCopyTellsWhyAndGoesOn) {
  const fs::path translocated = translocated_bundle();
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { desk().launch_location().open_from("/Volumes/Ondrix-missing-image/Ondrix.app"); },
       "Finder got an error: Can\u2019t get file \"/Volumes/Ondrix-missing-image/Ondrix.app\"."},
      {[&] {
         desk().launch_location().open_from(translocated);
         fs::remove_all(applications_);
       },
       "Finder got an error: Can\u2019t get folder \"" + applications_.string() + "\"."},
  };
  for (const auto& [setup, detail] : cases) {
    desk().reset();
    os::Application::shared().set_activation_policy(os::ActivationPolicy::accessory);
    setup();
    desk().alerts().answer_next_with("Move to Applications");
    EXPECT_TRUE(AppController::prompt_move_to_applications_if_needed()) << detail;
    const auto shown = alerts();
    ASSERT_EQ(shown.size(), 2u) << detail;
    EXPECT_EQ(shown[1].description.title, kFailureTitle);
    EXPECT_EQ(shown[1].description.text, kFailureText + detail);
    EXPECT_EQ(shown[1].description.buttons, std::vector<std::string>{"Continue"});
    EXPECT_EQ(os::Application::shared().activation_policy(), os::ActivationPolicy::accessory);
  }
}

// Agreeing copies the bundle into the Applications folder, arranges for the
// copy to open once this process has exited, and ends start-up: `start`
// returns false and the application terminates. Paths with quotes and
// backslashes reach the copy and the relaunch intact.
//
// The offer runs in a child process, whose exit lets the relaunch go ahead;
// nothing here has started a thread yet, so the fork is safe.
TEST(MoveToApplications, AgreeingCopiesRelaunchesTheCopyAfterExitAndStops) {
  ASSERT_EQ(ondrix::test::running_thread_count(), 1);
  TempDir dir;
  const auto marker = dir.path() / "relaunches.txt";
  const auto source = make_bundle(dir.path() / "AppTranslocation/9C1E/d \"odd\" \\ name/Ondrix.app", marker);
  const auto applications = dir.path() / "User's Applications";
  fs::create_directories(applications);
  write_text(applications / "Ondrix.app/Contents/old-version", "1.0");  // replaced by the copy
  ondrix::test::ControllerEnvironment environment;
  ::setenv("ONDRIX_APPLICATIONS_DIR", applications.c_str(), 1);

  ondrix::test::ChildProcess child([&] {
    auto& desk = os::Desktop::instance();
    desk.launch_location().open_from(source);
    desk.alerts().answer_next_with("Move to Applications");
    auto& app = os::Application::shared();
    app.set_activation_policy(os::ActivationPolicy::accessory);
    AppController controller;
    bool started = true;
    bool terminated_by_timeout = false;
    app.set_delegate({.did_finish_launching =
                          [&] {
                            os::MainLoop::instance().post_after(10s, [&] {
                              terminated_by_timeout = true;
                              app.terminate();
                            });
                            started = controller.start();
                          },
                      .will_terminate = [&] { controller.stop(); }});
    app.run();
    if (terminated_by_timeout) return 3;
    if (started) return 2;
    // Nothing after the offer was set up.
    if (!desk.status_bar().items().empty() || !desk.windows().windows().empty()) return 4;
    return desk.alerts().shown().size() == 1 ? 0 : 5;
  });
  const int code = child.wait();
  ::unsetenv("ONDRIX_APPLICATIONS_DIR");
  ASSERT_EQ(code, 0);

  const auto copy = applications / "Ondrix.app";
  EXPECT_EQ(read_text(copy / "Contents/Info.plist"), "<plist/>");
  EXPECT_FALSE(fs::exists(copy / "Contents/old-version"));
  EXPECT_TRUE(fs::exists(source / "Contents/MacOS/ondrix"));  // copied, not moved
  EXPECT_TRUE(ondrix::test::wait_for_file_to_contain(
      marker, "relaunched " + (copy / "Contents/MacOS/ondrix").string() + "\n", 10s))
      << read_text(marker);
}

}  // namespace
