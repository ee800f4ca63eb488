// The pages' diagnostics, liveness, status and onboarding messages, the
// permission prompts and System Settings links, the overlay preview, the
// manual update check and the session's switch of snippet expansion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/captured_output.h"
#include "common/stand_in_update_framework.h"
#include "desktop/app_controller_support.h"
#include "support/settings_manager.h"
#include "tests/app/hub_test.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ondrix::test::CapturedOutput;
using testing::HasSubstr;
using zunt::mac::AppController;

class HubStatusOnboardingTest : public ondrix::test::HubTest {
 protected:
  // Restores the process-wide snippet switch and removes ZUNT_TTS_URL, which tests change, so
  // neither leaks into later tests.
  void TearDown() override {
    support::set_snippet_expansion_session_enabled(true);
    ::unsetenv("ZUNT_TTS_URL");
    HubTest::TearDown();
  }
  // The answer to `message`, which comes last, after `pushes` other
  // messages.
  json reply_to(const json& message, std::size_t pushes = 0) {
    // The count check catches extra or missing pushes; when nothing came back, a null json is
    // returned after the failed expectation.
    const auto answers = settings_page().send(message);
    EXPECT_EQ(answers.size(), pushes + 1) << message;
    return answers.empty() ? json() : answers.back();
  }
};

TEST_F(HubStatusOnboardingTest, PageDiagnosticsAreLoggedOneLineEachAndAnswerNothing) {
  start();
  const struct {
    json message;
    std::string out;  // the line on standard output
    std::string err;  // the line on standard error
  } cases[] = {
      {{{"type", "WEBVIEW_CONSOLE"}}, "[WebView][log] \n", ""},
      {{{"type", "WEBVIEW_CONSOLE"}, {"payload", {{"level", 3}, {"message", "ready"}}}}, "[WebView][log] ready\n", ""},
      {{{"type", "WEBVIEW_CONSOLE"}, {"payload", {{"level", "warn"}, {"message", "two\nlines"}}}},
       "[WebView][warn] two\\nlines\n", ""},
      {{{"type", "WEBVIEW_UNHANDLED_REJECTION"}}, "", "[WebView][UnhandledRejection] Unhandled rejection\n"},
      {{{"type", "WEBVIEW_UNHANDLED_REJECTION"}, {"payload", {{"message", "boom"}}}}, "",
       "[WebView][UnhandledRejection] boom\n"},
      {{{"type", "WEBVIEW_ERROR"}}, "", "[WebView][Error] Unknown error (:0:0)\n"},
      {{{"type", "WEBVIEW_ERROR"},
        {"payload", {{"message", "x is undefined"}, {"source", "app.js"}, {"line", 12.5}, {"col", 7}}}},
       "", "[WebView][Error] x is undefined (app.js:0:7)\n"},
      {{{"type", "INSERT_TEXT_RESULT"}, {"payload", {{"ok", true}}}}, "", ""},
  };
  // Both streams are captured afresh for each case, so each expected text is exactly one line or
  // empty.
  for (const auto& c : cases) {
    CapturedOutput out(CapturedOutput::Stream::standard_output);
    CapturedOutput err;
    // No diagnostic is answered.
    EXPECT_TRUE(settings_page().send(c.message).empty()) << c.message;
    EXPECT_EQ(out.stop(), c.out) << c.message;
    EXPECT_EQ(err.stop(), c.err) << c.message;
  }
  // Nothing from the settings page's diagnostics reaches the overlay.
  EXPECT_TRUE(overlay_page().received().empty());
}

TEST_F(HubStatusOnboardingTest, PingIsAnsweredInTheSendingViewWithATopLevelTimestamp) {
  start();
  // The clock readings before and after bracket the PONG's timestamp.
  const int64_t before = AppController::now_ms();
  const auto answers = overlay_page().send({{"type", "PING"}});
  const int64_t after = AppController::now_ms();
  ASSERT_EQ(answers.size(), 1u);
  // The answer has exactly two members: type and timestamp.
  EXPECT_EQ(answers[0].size(), 2u);  // type and timestamp, no payload
  EXPECT_EQ(answers[0]["type"], "PONG");
  ASSERT_TRUE(answers[0]["timestamp"].is_number_integer());
  EXPECT_GE(answers[0]["timestamp"].get<int64_t>(), before);
  EXPECT_LE(answers[0]["timestamp"].get<int64_t>(), after);
  // PING is answered only in the view that sent it.
  EXPECT_TRUE(settings_page().received().empty());
}

TEST_F(HubStatusOnboardingTest, StatusAndAllSettingsArePushedToBothViews) {
  start();
  // Asked from the overlay, the status still goes to both views.
  overlay_page().send({{"type", "GET_STATUS"}});
  EXPECT_EQ(broadcast_payload("STATUS"), json({{"status", "running"}, {"latency", 0}}));

  mark();
  ::setenv("ZUNT_TTS_URL", "http://127.0.0.1:9/tts", 1);
  settings_page().send({{"type", "GET_ALL_SETTINGS"}});
  EXPECT_EQ(settings_page().types(), (std::vector<std::string>{"ALL_SETTINGS", "FEATURE_CAPABILITIES"}));
  const json settings = broadcast_payload("ALL_SETTINGS");
  EXPECT_EQ(settings["backend"]["ttsUrl"], "http://127.0.0.1:9/tts");
  EXPECT_EQ(settings["onboarding"]["completed"], false);
}

TEST_F(HubStatusOnboardingTest, CompletingOnboardingSavesSecondsAndResettingItGoesBack) {
  start();
  // Both bounds are in seconds, since "completedAt" is saved in seconds.
  const int64_t before = AppController::now_ms() / 1000;
  // The reply comes after three pushes: ALL_SETTINGS and FEATURE_CAPABILITIES twice.
  json status = reply_to({{"type", "SET_ONBOARDING_COMPLETED"}}, 3);
  const int64_t after = AppController::now_ms() / 1000;
  EXPECT_EQ(settings_page().types(), (std::vector<std::string>{"ALL_SETTINGS", "FEATURE_CAPABILITIES",
                                                               "FEATURE_CAPABILITIES", "ONBOARDING_STATUS"}));
  EXPECT_EQ(status["type"], "ONBOARDING_STATUS");
  const json payload = status["payload"];
  EXPECT_EQ(payload["completed"], true);
  EXPECT_GE(payload["completedAt"].get<int64_t>(), before);  // seconds, not milliseconds
  EXPECT_LE(payload["completedAt"].get<int64_t>(), after);
  EXPECT_EQ(payload["version"], 1);
  EXPECT_EQ(payload["platform"], "macos");
  EXPECT_EQ(payload["permissions"], json({{"accessibilityRequired", true},
                                          {"accessibilityGranted", 1},
                                          {"microphoneRequired", true}}));
  // "accessibilityGranted" is a number (1 or 0), unlike the other two booleans.
  EXPECT_TRUE(payload["permissions"]["accessibilityGranted"].is_number());
  EXPECT_EQ(saved("/onboarding/completed"), true);
  EXPECT_EQ(saved("/onboarding/completedAt"), payload["completedAt"]);
  // Completing onboarding asks for notification authorization.
  EXPECT_FALSE(desk().notifications().authorization_requests().empty());
  // Asking for the status afterwards gives the same reply as completing.
  EXPECT_EQ(reply_to({{"type", "GET_ONBOARDING_STATUS"}}), status);

  mark();
  // The reset also pushes three messages before the status, and puts "completedAt" back to 0.
  status = reply_to({{"type", "RESET_ONBOARDING_STATUS"}}, 3);
  EXPECT_EQ(settings_page().types().back(), "ONBOARDING_STATUS");
  EXPECT_EQ(status["payload"]["completed"], false);
  EXPECT_EQ(status["payload"]["completedAt"], 0);
  EXPECT_EQ(saved("/onboarding/completed"), false);
  EXPECT_EQ(saved("/onboarding/completedAt"), 0);
}

TEST_F(HubStatusOnboardingTest, TheAccessibilityPromptIsShownOnlyToAnUntrustedProcess) {
  start();
  auto& accessibility = desk().accessibility();
  // Untrusted first, then trusted.
  for (const bool trusted : {false, true}) {
    mark();
    accessibility.set_trusted(trusted);
    const int prompts = accessibility.prompt_count();
    const json status = reply_to({{"type", "PROMPT_ACCESSIBILITY"}}, 1);
    // The system prompt is shown only while the process is untrusted.
    EXPECT_EQ(accessibility.prompt_count(), prompts + (trusted ? 0 : 1));
    EXPECT_EQ(broadcast_payload("FEATURE_CAPABILITIES")["accessibility_granted"], trusted);
    // The status reports 1 or 0, while capabilities and the controller report a boolean.
    EXPECT_EQ(status["payload"]["permissions"]["accessibilityGranted"], trusted ? 1 : 0);
    EXPECT_EQ(controller().accessibility_granted, trusted);
  }
}

TEST_F(HubStatusOnboardingTest, SystemSettingsOpenTheirPrivacyPaneOrSayWhyNot) {
  namespace acs = zunt::mac::app_controller_support;
  start();
  // The error reply for `target` with `text`.
  const auto error = [](const std::string& target, const std::string& text) {
    return json({{"type", "OPEN_SYSTEM_SETTINGS_ERROR"}, {"payload", {{"target", target}, {"message", text}}}});
  };
  // A missing, empty or non-string target is answered with target "unknown".
  const json required = error("unknown", "Settings target is required.");
  const struct {
    json payload;
    json reply;
  } cases[] = {
      {{{"target", "microphone"}},
       {{"type", "OPEN_SYSTEM_SETTINGS_OK"}, {"payload", {{"target", "microphone"}, {"message", "System settings opened."}}}}},
      {{{"target", "accessibility"}},
       {{"type", "OPEN_SYSTEM_SETTINGS_OK"},
        {"payload", {{"target", "accessibility"}, {"message", "System settings opened."}}}}},
      {{{"target", "camera"}}, error("camera", "Failed to open system settings.")},
      {{{"target", 5}}, required},
      {{{"target", ""}}, required},
      {json::object(), required},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_to({{"type", "OPEN_SYSTEM_SETTINGS"}, {"payload", c.payload}}), c.reply) << c.payload;
  }
  // Only the microphone and accessibility panes were opened; "camera" and the refused targets open
  // nothing.
  EXPECT_EQ(desk().workspace().opened_urls(), (std::vector<std::string>{acs::privacy_settings_url("Privacy_Microphone"),
                                                                        acs::privacy_settings_url("Privacy_Accessibility")}));

  // When the workspace refuses the URL, a known target gets the failure message.
  desk().workspace().set_accepts_urls(false);
  EXPECT_EQ(reply_to({{"type", "OPEN_SYSTEM_SETTINGS"}, {"payload", {{"target", "microphone"}}}}),
            error("microphone", "Failed to open system settings."));
}

// Each preview keeps the overlay open for its full time, even when an
// earlier one would have closed it meanwhile.
TEST_F(HubStatusOnboardingTest, TheOverlayPreviewStaysUntilItsTimeAfterTheLastPreview) {
  start();
  auto& c = controller();
  const json ok = {{"type", "ONBOARDING_OVERLAY_PREVIEW_OK"}, {"payload", {{"message", "Overlay preview shown."}}}};
  // A preview expands the overlay in its idle state.
  EXPECT_EQ(reply_to({{"type", "ONBOARDING_SHOW_OVERLAY_PREVIEW"}}), ok);
  EXPECT_TRUE(c.overlay_webview.is_visible());
  EXPECT_EQ(overlay_page().types(), (std::vector<std::string>{"OVERLAY_EXPANDED", "OVERLAY_STATE"}));
  EXPECT_EQ(overlay_heard("OVERLAY_EXPANDED")[0]["payload"]["expanded"], true);
  EXPECT_EQ(overlay_heard("OVERLAY_STATE")[0]["payload"]["state"], "idle");

  // The second preview comes 1000 ms after the first.
  run_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(reply_to({{"type", "ONBOARDING_SHOW_OVERLAY_PREVIEW"}}), ok);
  // By then the first preview's time has run out, but the second keeps the overlay expanded until
  // its own time ends.
  run_for(std::chrono::milliseconds(1600));  // past the first preview's time
  EXPECT_TRUE(c.overlay_expanded);
  EXPECT_TRUE(run_until([&] { return !c.overlay_expanded; }));
}

TEST_F(HubStatusOnboardingTest, AManualUpdateCheckReportsWhatTheUpdaterSays) {
  // Without the framework the updater never started.
  start();
  // With no framework installed the updater never started, so the check fails with the updater's
  // own non-empty error.
  const json refused = reply_to({{"type", "CHECK_FOR_UPDATES"}});
  EXPECT_EQ(refused["type"], "CHECK_FOR_UPDATES_ERROR");
  EXPECT_EQ(refused["payload"]["message"], controller().updater.last_error());
  EXPECT_FALSE(controller().updater.last_error().empty());
  // Stopped before the second controller is made.
  stop_controller();

  // Installed where updates can go, with the framework inside.
  ondrix::test::TempDir applications;
  ondrix::test::StandInUpdateFramework framework;
  // The framework is placed inside a bundle in a temporary applications folder.
  framework.install_in_bundle(applications.path() / "Ondrix.app");
  make_controller();
  start();
  EXPECT_EQ(reply_to({{"type", "CHECK_FOR_UPDATES"}}), json({{"type", "CHECK_FOR_UPDATES_OK"}}));
  // The check reaches the framework as the "checkForUpdates:" selector.
  EXPECT_THAT(framework.selectors(), testing::Contains("controller checkForUpdates:"));
}

TEST_F(HubStatusOnboardingTest, TheSnippetSwitchTakesOnlyATrueBoolean) {
  start();
  const json missing = {{"type", "ERROR"}, {"payload", {{"message", "SET_SNIPPET_EXPANSION_SESSION: missing enabled flag"}}}};
  const struct {
    json payload;
    json reply;
    // The expected state after each case depends on the one before, so the order matters.
    bool enabled_after;
  } cases[] = {
      {{{"enabled", false}}, {{"type", "SET_SNIPPET_EXPANSION_SESSION_OK"}, {"payload", {{"enabled", false}}}}, false},
      {{{"enabled", "true"}}, missing, false},
      {{{"enabled", 1}}, missing, false},
      {json::object(), missing, false},
      {{{"enabled", true}}, {{"type", "SET_SNIPPET_EXPANSION_SESSION_OK"}, {"payload", {{"enabled", true}}}}, true},
      {{{"enabled", "false"}}, missing, true},
  };
  // "true", 1, a missing flag and "false" each leave the switch as the previous case left it:
  // after false it stays false, and after true it stays true.
  for (const auto& c : cases) {
    EXPECT_EQ(reply_to({{"type", "SET_SNIPPET_EXPANSION_SESSION"}, {"payload", c.payload}}), c.reply) << c.payload;
    // The switch is process-wide state in the support module, not a saved setting.
    EXPECT_EQ(support::get_snippet_expansion_session_enabled(), c.enabled_after) << c.payload;
  }
}

}  // namespace
