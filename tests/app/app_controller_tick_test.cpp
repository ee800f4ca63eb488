// The periodic tick: the overlay following the pointer's screen, the
// accessibility trust, the notification poll and the settings page's
// watchdog (the deferred dictation stop is tested with the hotkeys). Most
// tests call the tick by hand on the main thread (the loop, and with it the
// timer, stands still meanwhile) and age the watchdog's times instead of
// waiting for them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "common/captured_output.h"
#include "os/window.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;
using zunt::mac::AppController;

// Fixture for driving `tick` by hand on a signed-in controller, with helpers to read back what the
// pages and the log received.
class AppControllerTick : public ondrix::test::SignedInControllerTest {
 protected:
  // Passes `extra` through to `start_signed_in` and hands back the running controller.
  AppController& start_with(const json& extra = json::object()) {
    auto& c = start_signed_in(true, extra);
    // The socket's worker logs its connection; let that be over before a
    // test reads what the tick logs.
    EXPECT_TRUE(wait_for_socket());
    return c;
  }

  // Runs `count` ticks back to back on the calling thread; no timer tick can slip in between,
  // because the loop is not running.
  static void tick_times(AppController& c, int count) {
    for (int i = 0; i < count; ++i) c.tick();
  }

  // Keeps the SYSTEM_NOTIFICATION messages whose payload title equals `title`; a payload without a
  // title reads as "", so it matches only an empty `title`.
  static std::vector<json> titled(const ondrix::test::Page& page, const std::string& title) {
    std::vector<json> found;
    for (const auto& message : page.received("SYSTEM_NOTIFICATION")) {
      if (message["payload"].value("title", "") == title) found.push_back(message);
    }
    return found;
  }

  // Counts overlapping matches, since each search resumes one character after the last hit: "aaa"
  // holds "aa" twice.
  static std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

// Times the watchdog reads, as ages before now; nullopt leaves 0 (never).
struct WatchdogCase {
  const char* name;
  // Each age is subtracted from a single `now` reading; nullopt stores 0, which the watchdog reads
  // as never.
  std::optional<int64_t> started_age_ms;
  std::optional<int64_t> heartbeat_age_ms;
  std::optional<int64_t> recovery_age_ms;
  // Opens the settings window before the check; when false, the window stays hidden.
  bool visible;
  // Written straight into `settings_recovery_disabled`.
  bool disabled;
  // The answer `is_settings_webview_heartbeat_timed_out` is expected to give.
  bool timed_out;
};

// The cases sit 200 ms on either side of three limits: about 15000 ms for the first heartbeat,
// 10000 ms between heartbeats and 5000 ms of cool-down after a recovery.
class Watchdog : public AppControllerTick, public testing::WithParamInterface<WatchdogCase> {};

TEST_P(Watchdog, DecidesWhenTheSettingsPageHasTimedOut) {
  const auto& t = GetParam();
  auto& c = start_with();
  if (t.visible) c.open_settings_window(true);
  // One reading of now serves all three times, so their ages stay consistent with one another.
  const int64_t now = AppController::now_ms();
  c.settings_webview_started_ms = t.started_age_ms ? now - *t.started_age_ms : 0;
  c.settings_heartbeat_ms = t.heartbeat_age_ms ? now - *t.heartbeat_age_ms : 0;
  c.settings_recovery_ms = t.recovery_age_ms ? now - *t.recovery_age_ms : 0;
  c.settings_recovery_disabled = t.disabled;
  EXPECT_EQ(c.is_settings_webview_heartbeat_timed_out(), t.timed_out);
}

// Margins of 200 ms keep the cases clear of the clock moving on meanwhile.
INSTANTIATE_TEST_SUITE_P(
    AppControllerTick, Watchdog,
    testing::Values(WatchdogCase{"NoHeartbeatYetWithinFirstLimit", 14800, std::nullopt, std::nullopt, true, false, false},
                    WatchdogCase{"NoHeartbeatPastFirstLimit", 15200, std::nullopt, std::nullopt, true, false, true},
                    WatchdogCase{"RecentHeartbeat", 60000, 9800, std::nullopt, true, false, false},
                    WatchdogCase{"StaleHeartbeat", 60000, 10200, std::nullopt, true, false, true},
                    // A heartbeat from before the view was (re)started counts as none.
                    WatchdogCase{"HeartbeatOlderThanTheView", 14800, 14900, std::nullopt, true, false, false},
                    WatchdogCase{"HeartbeatOlderThanTheViewPastLimit", 15200, 15300, std::nullopt, true, false, true},
                    WatchdogCase{"CoolingDownAfterRecovery", 15200, std::nullopt, 4800, true, false, false},
                    WatchdogCase{"CoolDownOver", 15200, std::nullopt, 5200, true, false, true},
                    WatchdogCase{"HiddenWindowNeverRebuilt", 600000, 600000, std::nullopt, false, false, false},
                    WatchdogCase{"RecoverySwitchedOff", 600000, 600000, std::nullopt, true, true, false},
                    WatchdogCase{"NeverStarted", std::nullopt, 600000, std::nullopt, true, false, false}),
    [](const testing::TestParamInfo<WatchdogCase>& info) { return std::string(info.param.name); });

TEST_F(AppControllerTick, ASilentPageIsRebuiltThreeTimesThenHiddenUntilAHeartbeatArrives) {
  auto& c = start_with();
  c.open_settings_window(true);
  // Each rebuild gives the settings page a new web view id, so the set's size counts the first
  // view plus the rebuilds.
  std::set<os::WebViewId> views = {c.settings_webview.web_view()};
  // Ages the view past the first-heartbeat limit and any cool-down.
  auto age_past_limits = [&] {
    const int64_t now = AppController::now_ms();
    c.settings_webview_started_ms = now - 15200;
    if (c.settings_recovery_ms != 0) c.settings_recovery_ms = now - 5200;
  };

  ondrix::test::CapturedOutput captured;
  for (int rebuild = 1; rebuild <= 3; ++rebuild) {
    // The start time is still fresh, so this tick must not rebuild, and the set size is unchanged.
    c.tick();  // just (re)started: nothing to do
    EXPECT_EQ(views.size(), static_cast<std::size_t>(rebuild));
    age_past_limits();
    // Past the limit, this tick rebuilds: a new view, one more attempt, the window still shown and
    // the heartbeat cleared to 0.
    c.tick();
    views.insert(c.settings_webview.web_view());
    EXPECT_EQ(views.size(), static_cast<std::size_t>(rebuild + 1));
    EXPECT_EQ(c.settings_recovery_attempts, static_cast<uint32_t>(rebuild));
    EXPECT_TRUE(window_of(c.settings_webview).visible);
    EXPECT_EQ(c.settings_heartbeat_ms, 0);
  }
  age_past_limits();
  // A fourth timeout no longer rebuilds. Recovery is switched off, the window hidden and the last
  // view kept, and the log reports attempts=4.
  c.tick();
  EXPECT_TRUE(c.settings_recovery_disabled);
  EXPECT_FALSE(window_of(c.settings_webview).visible);
  EXPECT_EQ(c.settings_webview.web_view(), *views.rbegin());  // hidden, not rebuilt
  // Disabled: no further rebuild, however old the page.
  age_past_limits();
  // Three more ticks on an old page must leave the view unchanged once recovery is disabled.
  tick_times(c, 3);
  const std::string log = captured.stop();
  EXPECT_EQ(views.count(c.settings_webview.web_view()), 1u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_THAT(log, HasSubstr("[WARN][SettingsWebView] Recovering settings webview reason=heartbeat_timeout attempt=" +
                               std::to_string(attempt)));
  }
  // Only the three rebuilds log "Recovering"; the fourth timeout logs the disabling instead.
  EXPECT_EQ(count_of(log, "Recovering settings webview"), 3u);
  EXPECT_THAT(log, HasSubstr("[ERROR][SettingsWebView] Disabling automatic settings webview recovery after repeated "
                             "failures reason=heartbeat_timeout attempts=4"));
  // Lets the pushes posted by the tick reach both pages before their deliveries are read.
  settle();
  // Both pages get the disabling notice exactly once, along with a STATUS push.
  for (const auto& page : {settings_page(), overlay_page()}) {
    const auto disabled = titled(page, "Settings Window Recovery Disabled");
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_EQ(disabled[0]["payload"],
              json({{"title", "Settings Window Recovery Disabled"},
                    {"message", "The settings window stopped responding repeatedly. Reopen Settings manually to try again."},
                    {"level", "error"}}));
    EXPECT_FALSE(page.received("STATUS").empty());
  }

  // The page speaks again: recovery is back on with a fresh count.
  settings_page().send({{"type", "WEBVIEW_HEARTBEAT"}});
  // The heartbeat message is handled on the main loop, so the loop runs until recovery comes back
  // on.
  ASSERT_TRUE(run_until([&] { return !c.settings_recovery_disabled; }));
  EXPECT_EQ(c.settings_recovery_attempts, 0u);
  // The heartbeat time is refreshed to now, within a 5000 ms margin.
  EXPECT_GE(c.settings_heartbeat_ms, AppController::now_ms() - 5000);
}

TEST_F(AppControllerTick, AUserOpeningTheWindowSwitchesRecoveryBackOn) {
  auto& c = start_with();
  c.open_settings_window(true);
  // With three attempts already spent, a single timed-out tick reaches the fourth and disables
  // recovery.
  c.settings_recovery_attempts = 3;
  c.settings_webview_started_ms = AppController::now_ms() - 15200;
  c.tick();
  ASSERT_TRUE(c.settings_recovery_disabled);
  // Opening the window again, as a user would, clears the disable flag and the attempt count and
  // shows the window.
  c.open_settings_window(true);
  EXPECT_FALSE(c.settings_recovery_disabled);
  EXPECT_EQ(c.settings_recovery_attempts, 0u);
  EXPECT_TRUE(window_of(c.settings_webview).visible);
}

// Here the real tick timer drives the watchdog, with limits cut to milliseconds so all three
// rebuilds and the give-up happen within the nested loop's 20 s cap.
TEST_F(AppControllerTick, TheTimerDrivesTheWatchdogUntilItGivesUp) {
  write_signed_in_settings(true);
  auto& c = make_controller();
  c.timings.tick_interval = 10ms;
  c.timings.first_heartbeat_timeout_ms = 120;
  c.timings.heartbeat_timeout_ms = 80;
  c.timings.recovery_cooldown_ms = 40;
  start();
  std::set<os::WebViewId> views;
  on_main_loop([&] {
    c.open_settings_window(true);
    views.insert(c.settings_webview.web_view());
    // The predicate runs while the loop turns, so it records every view the watchdog builds before
    // reading the flag.
    os::MainLoop::instance().run_nested_until(
        [&] {
          views.insert(c.settings_webview.web_view());
          return c.settings_recovery_disabled.load();
        },
        20s);
  });
  EXPECT_TRUE(c.settings_recovery_disabled);
  // Three rebuilds plus the first view; the fourth timeout hides the window rather than adding a
  // view.
  EXPECT_EQ(views.size(), 4u);  // the first view and three rebuilds
  EXPECT_FALSE(window_of(c.settings_webview).visible);
}

TEST_F(AppControllerTick, AccessibilityGrantedOrRevokedRestartsHotkeysAndTellsThePages) {
  desk().accessibility().set_trusted(false);
  auto& c = start_with();
  ASSERT_FALSE(c.accessibility_granted);
  ASSERT_FALSE(c.hotkey_manager.is_event_tap_active());  // no tap without trust

  desk().accessibility().set_trusted(true);
  // Two ticks after trust arrives, yet the grant is logged once: only the change from untrusted to
  // trusted reacts.
  std::string log = ondrix::test::stderr_of([&] { tick_times(c, 2); });
  EXPECT_TRUE(c.accessibility_granted);
  EXPECT_TRUE(c.hotkey_manager.is_event_tap_active());  // restarted, now with its tap
  EXPECT_EQ(count_of(log, "[AppController] Accessibility permission granted! Hotkeys and selection capture are now "
                          "available."),
            1u);
  settle();
  // Both pages hear the grant once and get FEATURE_CAPABILITIES with accessibility_granted true.
  for (const auto& page : {settings_page(), overlay_page()}) {
    const auto granted = titled(page, "Accessibility Permission Granted");
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0]["payload"], json({{"title", "Accessibility Permission Granted"},
                                           {"message", "Global hotkeys and text selection are now active."},
                                           {"level", "success"}}));
    EXPECT_EQ(page.payloads("FEATURE_CAPABILITIES").back()["accessibility_granted"], true);
  }

  // On revoking, the hotkeys stay started without their tap, nothing is logged and no new notice
  // is sent; only the capabilities turn false.
  desk().accessibility().set_trusted(false);
  log = ondrix::test::stderr_of([&] { c.tick(); });
  EXPECT_FALSE(c.accessibility_granted);
  EXPECT_TRUE(c.hotkey_manager.is_started());
  EXPECT_FALSE(c.hotkey_manager.is_event_tap_active());
  EXPECT_THAT(log, testing::Not(HasSubstr("[AppController] Accessibility permission")));
  settle();
  EXPECT_EQ(titled(settings_page(), "Accessibility Permission Granted").size(), 1u);
  EXPECT_EQ(settings_page().payloads("FEATURE_CAPABILITIES").back()["accessibility_granted"], false);
}

TEST_F(AppControllerTick, WithoutTrustAReminderIsWrittenEverySixtiethTickOnlyWhileTheOverlayIsEnabled) {
  const std::string reminder = "[AppController] Accessibility permission still not granted. Hotkeys and text "
                               "selection will not work until permission is granted in System Settings > Privacy & "
                               "Security > Accessibility.";
  for (const bool overlay_enabled : {true, false}) {
    SCOPED_TRACE(overlay_enabled ? "overlay enabled" : "overlay disabled");
    desk().accessibility().set_trusted(false);
    auto& c = start_with({{"overlay", {{"enabled", overlay_enabled}}}});
    // With a poll period of 60, ticks 1–59 write nothing, the 60th writes the reminder and the
    // next 60 ticks write it once more.
    c.timings.poll_period_ticks = 60;
    ondrix::test::CapturedOutput captured;
    tick_times(c, 59);
    const std::string before = captured.take();
    c.tick();
    const std::string sixtieth = captured.take();
    tick_times(c, 60);
    const std::string next_sixty = captured.stop();
    EXPECT_EQ(count_of(before, reminder), 0u);
    EXPECT_EQ(count_of(sixtieth, reminder), overlay_enabled ? 1u : 0u);
    EXPECT_EQ(count_of(next_sixty, reminder), overlay_enabled ? 1u : 0u);
    // Stops and drops the controller and resets the desktop, so the next pass starts from scratch.
    stop_controller();
    controller_.reset();
    desk().reset();
  }
}

TEST_F(AppControllerTick, NotificationsArePolledEverySixtiethTick) {
  auto& c = start_with();
  c.timings.poll_period_ticks = 60;
  ASSERT_TRUE(peer().set_notifications(json::array({{{"id", "n-1"}, {"message", "from the poll"}}})));
  // A baseline, since start-up may already have polled.
  const auto start_up = peer().requests("/v1/notifications").size();
  tick_times(c, 59);
  EXPECT_EQ(peer().requests("/v1/notifications").size(), start_up);
  c.tick();
  // The poll request is sent asynchronously, so its arrival is awaited rather than counted at
  // once.
  ASSERT_TRUE(peer().wait_for_requests(start_up + 1, "/v1/notifications"));
  ASSERT_TRUE(wait_for_both("SYSTEM_NOTIFICATION", 1));
  // 120 more ticks make two more polls, hence start_up + 3 below.
  tick_times(c, 120);
  // Stopping cancels polls still in flight.
  ASSERT_TRUE(peer().wait_for_requests(start_up + 3, "/v1/notifications"));
  stop_controller();
  // After stop, no further poll request arrives.
  EXPECT_EQ(peer().requests("/v1/notifications").size(), start_up + 3);
  settle();
  // Shown and pushed once, however often it is polled.
  EXPECT_EQ(settings_page().received("SYSTEM_NOTIFICATION").size(), 1u);
  EXPECT_EQ(desktop_notifications().size(), 1u);
}

// When and how the overlay moves is the overlay's own business; the tick
// only has to ask.
TEST_F(AppControllerTick, TheOverlayFollowsThePointerToAnotherScreen) {
  using os::virtual_desktop::ScreenList;
  // Two screens side by side. The second spans x from 1440 to 3360, so the pointer at x 2000 lies
  // on screen 2.
  desk().screens().set_screens({ScreenList::with_menu_bar(1, os::Rect{0, 0, 1440, 900}),
                                ScreenList::with_menu_bar(2, os::Rect{1440, 0, 1920, 1080})});
  auto& c = start_with();
  ASSERT_TRUE(window_of(c.overlay_webview).visible);
  mouse().move_to({2000, 500});
  c.tick();
  // A single tick has moved the overlay, and its window now reports screen 2.
  EXPECT_EQ(c.overlay_screen_id, 2u);
  const auto screen = os::window::screen(c.overlay_webview.window());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->id, 2u);
}

}  // namespace
