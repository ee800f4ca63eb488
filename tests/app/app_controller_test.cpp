// The controller in this process, on the virtual desktop, with a fresh HOME.

#include "app/app_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/captured_output.h"
#include "os/application.h"
#include "support/thread_manager.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;

// The settings window is looked up on the virtual desktop by its title; nullopt means it was never
// created.
class AppControllerTest : public ondrix::test::ControllerTest {
 protected:
  static std::optional<os::virtual_desktop::WindowRecord> settings_window() { return desk().windows().find("Ondrix"); }
};

// A first start shows the window once and saves startup.initialWindowShown together with a device
// id made of uppercase hex in 8-4-4-4-12 groups. A second controller on the same HOME creates the
// window without showing it and keeps that id.
TEST_F(AppControllerTest, FirstStartOpensTheSettingsWindowOnceAndRemembersIt) {
  start();
  ASSERT_TRUE(settings_window().has_value());
  EXPECT_TRUE(settings_window()->visible);
  EXPECT_EQ(settings_window()->show_count, 1);
  json saved = json::parse(ondrix::test::read_text(user_file()));
  EXPECT_EQ(saved["startup"]["initialWindowShown"], true);
  const std::string device_id = saved["license"]["deviceId"];
  EXPECT_TRUE(std::regex_match(device_id, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << device_id;

  make_controller();  // the next launch
  start();
  ASSERT_TRUE(settings_window().has_value());
  EXPECT_FALSE(settings_window()->visible);
  EXPECT_EQ(settings_window()->show_count, 0);
  // The device identifier of the first start is kept.
  saved = json::parse(ondrix::test::read_text(user_file()));
  EXPECT_EQ(controller().settings_store.get_string("license.deviceId", ""), saved["license"]["deviceId"]);
}

// With SETTINGS_DEMO=1 the window is shown even though settings already exist, and the
// first-window flag stays false.
TEST_F(AppControllerTest, SettingsDemoOpensTheWindowOnEveryLaunchWithoutMarkingTheFirstWindow) {
  write_user_settings();
  ::setenv("SETTINGS_DEMO", "1", 1);
  ondrix::test::CapturedOutput output(ondrix::test::CapturedOutput::Stream::standard_output);
  start();
  EXPECT_THAT(output.stop(), HasSubstr("[AppController] SETTINGS_DEMO=1 detected, opening settings window..."));
  ASSERT_TRUE(settings_window().has_value());
  EXPECT_EQ(settings_window()->show_count, 1);
  EXPECT_FALSE(controller().settings_store.get_bool("startup.initialWindowShown", false));
}

// A second start returns true without making a new tick timer, and a second stop changes nothing;
// the window has still been shown only once.
TEST_F(AppControllerTest, SecondStartAndSecondStopDoNothing) {
  auto& controller = make_controller();
  on_main_loop([&] {
    EXPECT_TRUE(controller.start());
    const auto timer = controller.tick_timer;
    EXPECT_TRUE(controller.start());
    EXPECT_EQ(controller.tick_timer, timer);
    controller.stop();
    EXPECT_FALSE(controller.started);
    controller.stop();
  });
  EXPECT_EQ(settings_window()->show_count, 1);
}

// With accessibility untrusted, start must log the bundle line before the microphone status line.
// Both pages must then receive a SYSTEM_NOTIFICATION whose action opens the accessibility privacy
// pane.
TEST_F(AppControllerTest, StartLogsItsStepsInOrderAndWarnsWithoutAccessibility) {
  desk().accessibility().set_trusted(false);
  bool started = false;
  const std::string log = ondrix::test::stderr_of([&] { started = start_controller(); });
  ASSERT_TRUE(started);
  const auto bundle_line = log.find("[AppController] startup bundle=unknown grpc_compiled=1");
  const auto mic_line = log.find("[AppController] mic_permission_status=3");
  ASSERT_NE(bundle_line, std::string::npos) << log;
  ASSERT_NE(mic_line, std::string::npos) << log;
  EXPECT_LT(bundle_line, mic_line);
  EXPECT_FALSE(controller().accessibility_granted);

  // The overlay holds its messages until its page says it is ready. Every
  // delivery counts, also the settings page's, which reaches the page before
  // its document has loaded: nothing is marked yet.
  settle();
  // The overlay's warning is held until OVERLAY_READY arrives, so the overlay can only be checked
  // after this post.
  ASSERT_TRUE(overlay_page().post({{"type", "OVERLAY_READY"}}));
  settle();
  for (const auto& page : {settings_page(), overlay_page()}) {
    const auto warnings = page.payloads("SYSTEM_NOTIFICATION");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0]["title"], "Accessibility Permission Required");
    EXPECT_EQ(warnings[0]["action_label"], "Open Accessibility");
    EXPECT_THAT(warnings[0]["action_url"].get<std::string>(), HasSubstr("Privacy_Accessibility"));
  }
}

// Hotkey entries that are not strings, such as a number or null, leave that action unbound with an
// empty string.
TEST_F(AppControllerTest, HotkeysFromTheSettingsAreBoundAndNonTextEntriesSkipped) {
  write_user_settings({{"hotkeys", {{"speak", 5}, {"select_command", nullptr}, {"quick_summarize", "F5"},
                                    {"voice_to_text", "F1"}}}});
  start();
  auto& hotkeys = controller().hotkey_manager;
  EXPECT_EQ(hotkeys.get_hotkey("voice_to_text"), "F1");
  EXPECT_EQ(hotkeys.get_hotkey("quick_summarize"), "F5");
  EXPECT_EQ(hotkeys.get_hotkey("speak"), "");
  EXPECT_EQ(hotkeys.get_hotkey("select_command"), "");
}

// Shut-down joins workers on the main thread. A worker that keeps needing
// the main thread must neither hang quitting nor be cut off while it could
// still be served.
TEST_F(AppControllerTest, StopServesWorkersThatNeedTheMainThreadAndEndsTheOnesThatNeverFinish) {
  // The worker keeps asking run_on_main_sync for the main thread until a call returns false. Stop
  // has to serve it at least once, then refuse it, so the loop ends and no registered thread
  // remains.
  auto& controller = make_controller();
  std::atomic<int> served{0};
  std::atomic<bool> finished_by_refusal{false};
  on_main_loop([&] {
    ASSERT_TRUE(controller.start());
    support::ThreadManager::instance().spawn([&] {
      while (os::MainLoop::instance().run_on_main_sync([&] { ++served; })) {
      }
      finished_by_refusal = true;
    });
    controller.stop();
  });
  EXPECT_FALSE(controller.started);
  EXPECT_GT(served.load(), 0);
  EXPECT_TRUE(finished_by_refusal.load());
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
}

// A single hop queued just before stop still runs, so run_on_main_sync returns true instead of
// being refused.
TEST_F(AppControllerTest, StopLetsAWorkerFinishItsLastHopToTheMainThread) {
  auto& controller = make_controller();
  std::atomic<bool> hop_succeeded{false};
  on_main_loop([&] {
    ASSERT_TRUE(controller.start());
    support::ThreadManager::instance().spawn(
        [&] { hop_succeeded = os::MainLoop::instance().run_on_main_sync([] {}); });
    controller.stop();
  });
  EXPECT_TRUE(hop_succeeded.load());
}

// An undetermined microphone leaves the request pending. While the prompt shows, the app uses the
// regular activation policy; after the answer it returns to accessory and the callback runs on the
// main thread.
TEST_F(AppControllerTest, MicrophonePromptIsShownInFrontAndTheAnswerComesBackOnTheMainThread) {
  desk().microphone().set_authorization(os::microphone::Authorization::not_determined);
  start();
  auto& c = controller();
  EXPECT_TRUE(c.mic_permission_pending);

  std::optional<bool> answer;
  bool answered_on_main = false;
  c.request_mic_permission_if_needed([&](bool granted) {
    answer = granted;
    answered_on_main = os::MainLoop::is_main_thread();
  });
  ASSERT_TRUE(run_until([&] { return desk().microphone().prompt_showing(); }));
  EXPECT_EQ(os::Application::shared().activation_policy(), os::ActivationPolicy::regular);
  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(answered_on_main);
  EXPECT_FALSE(c.mic_permission_pending);
  EXPECT_EQ(os::Application::shared().activation_policy(), os::ActivationPolicy::accessory);

  // Once access is granted, a further request calls back at once, before returning, with true.
  bool immediate = false;
  c.request_mic_permission_if_needed([&](bool granted) { immediate = granted; });
  EXPECT_TRUE(immediate);
}

}  // namespace
