// The controller in this process, on the virtual desktop, with a fresh HOME.

#include "app/app_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/temp_home.h"
#include "controller_fixture.h"
#include "os/application.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "support/thread_manager.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;

class AppControllerTest : public ondrix::test::ControllerFixture {
 protected:
  static std::optional<os::virtual_desktop::WindowRecord> settings_window() {
    return os::Desktop::instance().windows().find("Ondrix");
  }
};

TEST_F(AppControllerTest, FirstStartOpensTheSettingsWindowOnceAndRemembersIt) {
  {
    zunt::mac::AppController controller;
    on_main_loop([&] { EXPECT_TRUE(controller.start()); });
    ASSERT_TRUE(settings_window().has_value());
    EXPECT_TRUE(settings_window()->visible);
    EXPECT_EQ(settings_window()->show_count, 1);

    const json saved = json::parse(ondrix::test::read_text(user_file()));
    EXPECT_EQ(saved["startup"]["initialWindowShown"], true);
    const std::string device_id = saved["license"]["deviceId"];
    EXPECT_TRUE(std::regex_match(device_id, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << device_id;
    on_main_loop([&] { controller.stop(); });
  }
  {
    zunt::mac::AppController controller;
    on_main_loop([&] { EXPECT_TRUE(controller.start()); });
    ASSERT_TRUE(settings_window().has_value());
    EXPECT_FALSE(settings_window()->visible);
    EXPECT_EQ(settings_window()->show_count, 0);
    // The device identifier of the first start is kept.
    const json saved = json::parse(ondrix::test::read_text(user_file()));
    EXPECT_EQ(controller.settings_store.get_string("license.deviceId", ""), saved["license"]["deviceId"]);
  }
}

TEST_F(AppControllerTest, SettingsDemoOpensTheWindowOnEveryLaunchWithoutMarkingTheFirstWindow) {
  ondrix::test::write_text(user_file(), R"({"settingsVersion": 7})");
  ::setenv("SETTINGS_DEMO", "1", 1);
  zunt::mac::AppController controller;
  testing::internal::CaptureStdout();
  on_main_loop([&] { EXPECT_TRUE(controller.start()); });
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("[AppController] SETTINGS_DEMO=1 detected, opening settings window..."));
  ASSERT_TRUE(settings_window().has_value());
  EXPECT_EQ(settings_window()->show_count, 1);
  EXPECT_FALSE(controller.settings_store.get_bool("startup.initialWindowShown", false));
}

TEST_F(AppControllerTest, SecondStartAndSecondStopDoNothing) {
  zunt::mac::AppController controller;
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

TEST_F(AppControllerTest, StartLogsItsStepsInOrderAndWarnsWithoutAccessibility) {
  os::Desktop::instance().accessibility().set_trusted(false);
  zunt::mac::AppController controller;
  testing::internal::CaptureStderr();
  on_main_loop([&] { EXPECT_TRUE(controller.start()); });
  const std::string log = testing::internal::GetCapturedStderr();
  const auto bundle_line = log.find("[AppController] startup bundle=unknown grpc_compiled=1");
  const auto mic_line = log.find("[AppController] mic_permission_status=3");
  ASSERT_NE(bundle_line, std::string::npos) << log;
  ASSERT_NE(mic_line, std::string::npos) << log;
  EXPECT_LT(bundle_line, mic_line);
  EXPECT_FALSE(controller.accessibility_granted);

  drain_main_queue();
  // The overlay holds its messages until its page says it is ready.
  auto& pages = os::Desktop::instance().web_views();
  ASSERT_TRUE(pages.post_message(controller.overlay_webview.web_view(), {{"type", "OVERLAY_READY"}}));
  drain_main_queue();
  // Every delivery counts, also the settings view's, which reaches the page
  // before its document has loaded.
  auto first_of_type = [&](const zunt::mac::WebViewHost& view, const std::string& type) {
    for (const auto& delivery : pages.deliveries()) {
      if (delivery.web_view == view.web_view() && delivery.message.value("type", "") == type) return delivery.message;
    }
    return json();
  };
  for (auto* view : {&controller.settings_webview, &controller.overlay_webview}) {
    const json warning = first_of_type(*view, "SYSTEM_NOTIFICATION");
    EXPECT_EQ(warning["payload"]["title"], "Accessibility Permission Required");
    EXPECT_EQ(warning["payload"]["action_label"], "Open Accessibility");
    EXPECT_THAT(warning["payload"]["action_url"].get<std::string>(), HasSubstr("Privacy_Accessibility"));
  }
  on_main_loop([&] { controller.stop(); });
}

TEST_F(AppControllerTest, HotkeysFromTheSettingsAreBoundAndNonTextEntriesSkipped) {
  ondrix::test::write_text(user_file(),
                           R"({"settingsVersion": 7, "hotkeys": {"speak": 5, "select_command": null,
                               "quick_summarize": "F5", "voice_to_text": "F1"}})");
  zunt::mac::AppController controller;
  on_main_loop([&] { EXPECT_TRUE(controller.start()); });
  EXPECT_EQ(controller.hotkey_manager.get_hotkey("voice_to_text"), "F1");
  EXPECT_EQ(controller.hotkey_manager.get_hotkey("quick_summarize"), "F5");
  EXPECT_EQ(controller.hotkey_manager.get_hotkey("speak"), "");
  EXPECT_EQ(controller.hotkey_manager.get_hotkey("select_command"), "");
  on_main_loop([&] { controller.stop(); });
}

// Shut-down joins workers on the main thread. A worker that keeps needing
// the main thread must neither hang quitting nor be cut off while it could
// still be served.
TEST_F(AppControllerTest, StopServesWorkersThatNeedTheMainThreadAndEndsTheOnesThatNeverFinish) {
  zunt::mac::AppController controller;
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

TEST_F(AppControllerTest, StopLetsAWorkerFinishItsLastHopToTheMainThread) {
  zunt::mac::AppController controller;
  std::atomic<bool> hop_succeeded{false};
  on_main_loop([&] {
    ASSERT_TRUE(controller.start());
    support::ThreadManager::instance().spawn(
        [&] { hop_succeeded = os::MainLoop::instance().run_on_main_sync([] {}); });
    controller.stop();
  });
  EXPECT_TRUE(hop_succeeded.load());
}

TEST_F(AppControllerTest, MicrophonePromptIsShownInFrontAndTheAnswerComesBackOnTheMainThread) {
  auto& desk = os::Desktop::instance();
  desk.microphone().set_authorization(os::microphone::Authorization::not_determined);
  zunt::mac::AppController controller;
  on_main_loop([&] { ASSERT_TRUE(controller.start()); });
  EXPECT_TRUE(controller.mic_permission_pending);

  std::optional<bool> answer;
  bool answered_on_main = false;
  controller.request_mic_permission_if_needed([&](bool granted) {
    answer = granted;
    answered_on_main = os::MainLoop::is_main_thread();
  });
  auto& loop = os::MainLoop::instance();
  ASSERT_TRUE(loop.run_until([&] { return desk.microphone().prompt_showing(); }, 5s));
  EXPECT_EQ(os::Application::shared().activation_policy(), os::ActivationPolicy::regular);
  desk.microphone().answer_prompt(true);
  ASSERT_TRUE(loop.run_until([&] { return answer.has_value(); }, 5s));
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(answered_on_main);
  EXPECT_FALSE(controller.mic_permission_pending);
  EXPECT_EQ(os::Application::shared().activation_policy(), os::ActivationPolicy::accessory);

  bool immediate = false;
  controller.request_mic_permission_if_needed([&](bool granted) { immediate = granted; });
  EXPECT_TRUE(immediate);
  on_main_loop([&] { controller.stop(); });
}

}  // namespace
