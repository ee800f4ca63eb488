// The feature event sink and the pushes to the two web views, read where the
// pages received them on the virtual desktop.

#include <gtest/gtest.h>

#include <cstdlib>

#include "os/window.h"
#include "tests/app/controller_test.h"

namespace {

using json = nlohmann::json;
using zunt::mac::AppController;

// A controller that is not started: what it sends reaches the pages once
// `open_views` has opened them.
class Pushes : public ondrix::test::ControllerTest {
 protected:
  // The base setup runs first, then ZUNT_TTS_URL is cleared before the controller is made, so a
  // speech URL from the environment cannot reach a pushed settings tree; TearDown clears it again
  // because one test below sets it.
  void SetUp() override {
    ControllerTest::SetUp();
    ::unsetenv("ZUNT_TTS_URL");
    make_controller();
  }
  void TearDown() override {
    ControllerTest::TearDown();
    ::unsetenv("ZUNT_TTS_URL");
  }
};

// A null state leaves the payload an empty object, which is how the step table expresses an event
// that carries no state at all.
json recording(const char* state) {
  json message = {{"type", "RECORDING_STATE"}, {"payload", json::object()}};
  if (state != nullptr) message["payload"]["state"] = state;
  return message;
}

// The hold flag is released only when the state leaves the active set: "(none)" right after
// "error" releases it, but "idle" and "bogus" follow an inactive state and do not, while "stopped"
// after "recording" does.
TEST_F(Pushes, RecordingStateTracksActiveStatesAndFreesTheHoldKeyOnlyOnTheWayOut) {
  auto& c = controller();
  struct Step {
    const char* state;  // nullptr: no state in the payload
    bool active_after;
    bool hold_released;  // the hold-to-talk flag was cleared by this step
  };
  // Initializing, recording, processing, success and error all count as active; a missing state,
  // "idle", "bogus" and "stopped" do not.
  const Step steps[] = {
      {"initializing", true, false}, {"recording", true, false}, {"processing", true, false},
      {"success", true, false},      {"error", true, false},     {nullptr, false, true},
      {"idle", false, false},        {"bogus", false, false},    {"recording", true, false},
      {"stopped", false, true},
  };
  for (const auto& step : steps) {
    // The hold flag is set again before each step, so hold_released describes that step alone
    // rather than an earlier one.
    c.hotkey_manager.set_voice_to_text_hold_recording_active(true);
    const auto generation = c.overlay_collapse_generation.load();
    c.on_feature_event(recording(step.state));
    // Work that the event queued for the main thread has to run before the flags are read.
    settle();
    const char* name = step.state ? step.state : "(none)";
    EXPECT_EQ(c.recording_state_active.load(), step.active_after) << name;
    EXPECT_EQ(c.hotkey_manager.voice_to_text_hold_recording_active(), !step.hold_released) << name;
    // Only active steps are required to raise the collapse generation; inactive steps may leave it
    // unchanged.
    if (step.active_after) {
      EXPECT_GT(c.overlay_collapse_generation.load(), generation) << name;
    }
  }
}

// Only a boolean true turns speech on; the string "yes" and an event with no payload both turn it
// off, whatever came before.
TEST_F(Pushes, SpeechActivityFollowsTheLastOverlayTtsActive) {
  auto& c = controller();
  c.on_feature_event({{"type", "OVERLAY_TTS_ACTIVE"}, {"payload", {{"active", true}}}});
  EXPECT_TRUE(c.tts_active.load());
  c.on_feature_event({{"type", "OVERLAY_TTS_ACTIVE"}, {"payload", {{"active", "yes"}}}});
  EXPECT_FALSE(c.tts_active.load());
  c.on_feature_event({{"type", "OVERLAY_TTS_ACTIVE"}, {"payload", {{"active", true}}}});
  c.on_feature_event({{"type", "OVERLAY_TTS_ACTIVE"}});
  EXPECT_FALSE(c.tts_active.load());
}

// A record is replaced only when the event carries timing: zero latency and zero total leave it
// invalid. The effective value follows the numbers, so 850 and 0 give 850, while 120 and 900 give
// 900.
TEST_F(Pushes, TimedActionCompleteReplacesTheLatencyRecord) {
  auto& c = controller();
  auto complete = [&](json payload) { c.on_feature_event({{"type", "ACTION_COMPLETE"}, {"payload", payload}}); };
  complete({{"action", "speak"}, {"latency_ms", 0}, {"total_ms", 0}});
  EXPECT_FALSE(c.latency_valid);
  complete({{"action", "voice_to_text"}, {"latency_ms", 850}, {"total_ms", 0}});
  EXPECT_TRUE(c.latency_valid);
  EXPECT_EQ(c.latency_ms, 850);
  EXPECT_EQ(c.total_ms, 0);
  EXPECT_EQ(c.effective_ms, 850);
  complete({{"action", "voice_to_text"}, {"latency_ms", 120}, {"total_ms", 900}});
  EXPECT_EQ(c.effective_ms, 900);
  // An event without latency_ms or total_ms leaves the previous 120/900 record and its validity as
  // they were.
  complete({{"action", "voice_to_text"}});  // untimed: the record stays
  EXPECT_EQ(c.latency_ms, 120);
  EXPECT_EQ(c.total_ms, 900);
  EXPECT_TRUE(c.latency_valid);
}

// Voice-to-text successes stay 1300 ms and speak successes 1500 ms. A missing success flag or a
// "clean" error stays 3000 ms, and a voice-to-text failure or "error" result stays 1500 ms. A
// cancel, whether given as reason_code or as result, collapses after 220 ms.
TEST_F(Pushes, OverlayStaysLongerAfterFailuresAndShortlyAfterCancels) {
  const std::pair<json, int> cases[] = {
      {{{"action", "voice_to_text"}, {"success", true}}, 1300},
      {{{"action", "voice_to_text_unlimited"}, {"success", true}, {"result", "ok"}}, 1300},
      {{{"action", "speak"}, {"success", true}}, 1500},
      {{{"action", "speak"}}, 3000},
      {{{"action", "voice_to_text"}, {"success", false}}, 1500},
      {{{"action", "voice_to_text"}, {"success", true}, {"result", "error"}}, 1500},
      {{{"action", "clean"}, {"success", true}, {"result", "error"}}, 3000},
      {{{"action", "speak"}, {"success", false}, {"reason_code", "cancelled"}}, 220},
      {{{"action", "voice_to_text"}, {"result", "cancel"}}, 220},
      {{{"success", "true"}}, 3000},  // not a boolean: counts as failure
  };
  // The delay is a static function of the payload alone, so no controller state enters it.
  for (const auto& [payload, delay] : cases) {
    EXPECT_EQ(AppController::action_complete_collapse_delay_ms(payload), delay) << payload.dump();
  }
}

TEST_F(Pushes, EveryFeatureEventReachesBothViewsUnchangedSettingsFirst) {
  open_views();
  // With the overlay disabled, a RECORDING_STATE cannot open it, so each page receives exactly the
  // relayed events.
  auto& c = controller();
  // A starting recording would force the overlay open, with pushes of its
  // own; only the relay is read here.
  c.settings_store.set("overlay.enabled", false);
  // Events missing a type or a payload are relayed as they are, not filtered or filled in.
  const json events[] = {
      recording("recording"),
      {{"type", "OVERLAY_TTS_ACTIVE"}, {"payload", {{"active", true}}}},
      {{"type", "ACTION_COMPLETE"}, {"payload", {{"action", "speak"}, {"success", true}}}},
      {{"type", "TRANSCRIPT_PARTIAL"}, {"payload", {{"text", "hello"}}}},
      {{"payload", {{"orphan", true}}}},  // no type: still relayed
      {{"type", "NO_PAYLOAD"}},
  };
  for (const auto& event : events) c.on_feature_event(event);
  settle();
  const std::vector<json> expected(std::begin(events), std::end(events));
  EXPECT_EQ(settings_page().received(), expected);
  EXPECT_EQ(overlay_page().received(), expected);
  // Per event, the settings view hears it before the overlay.
  std::size_t settings_seen = 0;
  for (const auto& delivery : pages().deliveries_since(first_delivery_)) {
    EXPECT_TRUE(delivery.on_main_thread);
    if (delivery.web_view == c.settings_webview.web_view()) {
      ++settings_seen;
    } else {
      EXPECT_EQ(delivery.message, expected.at(settings_seen - 1));
    }
  }
}

// A heartbeat from the settings page stamps its time and resets both watchdog counters set up just
// before.
TEST_F(Pushes, PageMessagesReachTheControllerAsJson) {
  open_views();
  auto& c = controller();
  c.settings_recovery_attempts = 2;
  c.settings_recovery_disabled = true;
  settings_page().send(R"({"type":"WEBVIEW_HEARTBEAT","payload":{}})");
  EXPECT_GT(c.settings_heartbeat_ms.load(), 0);
  EXPECT_EQ(c.settings_recovery_attempts.load(), 0u);
  EXPECT_FALSE(c.settings_recovery_disabled.load());
}

// The cached overlay state starts as {"state":"idle"}. It becomes the payload of each
// OVERLAY_STATE sent to the overlay, including one relayed from a feature event. It falls back to
// idle when the payload is missing or is not an object, and a send to the settings view leaves it
// alone.
TEST_F(Pushes, OverlayStateIsCachedFromWhatWasLastSentToTheOverlay) {
  auto& c = controller();
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "idle"}}));
  c.send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "recording"}, {"level", 0.4}}}});
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "recording"}, {"level", 0.4}}));
  c.send_to_overlay({{"type", "OVERLAY_STATE"}});
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "idle"}}));
  c.on_feature_event({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "processing"}}}});
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "processing"}}));
  c.send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", "processing"}});
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "idle"}}));
  c.send_to_settings({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "x"}}}});  // the settings view is not the overlay
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "idle"}}));
}

// The speech URL from the environment is added under "backend" in each pushed tree, and
// capabilities follow whether accessibility is trusted.
TEST_F(Pushes, AllSettingsCarriesTheTreeWithTheSpeechUrlThenCapabilities) {
  open_views();
  auto& c = controller();
  ::setenv("ZUNT_TTS_URL", "http://127.0.0.1:9/tts", 1);
  desk().accessibility().set_trusted(false);
  c.send_all_settings();
  settle();
  for (const auto& page : {settings_page(), overlay_page()}) {
    ASSERT_EQ(page.types(), (std::vector<std::string>{"ALL_SETTINGS", "FEATURE_CAPABILITIES"}));
    const auto received = page.received();
    json expected_tree = c.settings_store.all();
    // The expectation is built from the live store plus the injected backend, so it matches
    // whatever defaults the store holds.
    expected_tree["backend"] = {{"ttsUrl", "http://127.0.0.1:9/tts"}};
    EXPECT_EQ(received[0]["payload"], expected_tree);
    EXPECT_EQ(received[1]["payload"],
              (json{{"grpc_compiled", true}, {"accessibility_granted", false}, {"selection_capture_mode_available", false}}));
  }
  // The store itself never gains "backend"; only the copy that was sent is changed.
  EXPECT_FALSE(c.settings_store.all().contains("backend"));  // only the pushed copy changed
  EXPECT_FALSE(c.accessibility_granted);

  // Trust granted later takes effect only when capabilities are sent again, which updates both the
  // flag and selection_capture_mode_available.
  desk().accessibility().set_trusted(true);
  c.send_feature_capabilities();
  settle();
  EXPECT_TRUE(c.accessibility_granted);
  EXPECT_EQ(settings_page().received().back()["payload"]["selection_capture_mode_available"], true);
}

// Each send_all_settings pushes two messages, so the second tree is at index 2. An object backend
// is kept, and no ttsUrl is added because SetUp cleared the variable. A non-object backend becomes
// an empty object.
TEST_F(Pushes, AllSettingsKeepsAnExistingBackendAndReplacesOneThatIsNoObject) {
  open_views();
  auto& c = controller();
  c.settings_store.set_json("backend", json{{"accountsUrl", "http://a"}});
  c.send_all_settings();
  c.settings_store.set_json("backend", json("text"));
  c.send_all_settings();
  settle();
  const auto received = settings_page().received();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0]["payload"]["backend"], (json{{"accountsUrl", "http://a"}}));
  EXPECT_EQ(received[2]["payload"]["backend"], json::object());
}

// STATUS goes to both views and reports latency 0 here. The refresh hint reaches only the settings
// view, so the overlay sees just the two statuses.
TEST_F(Pushes, StatusSaysPausedOrRunningAndRefreshHintGoesToSettingsOnly) {
  open_views();
  auto& c = controller();
  c.runtime_paused = true;
  c.send_status();
  c.runtime_paused = false;
  c.send_status();
  c.send_voice_messages_refresh_required();
  settle();
  const auto settings = settings_page().received();
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0], (json{{"type", "STATUS"}, {"payload", {{"status", "paused"}, {"latency", 0}}}}));
  EXPECT_EQ(settings[1]["payload"]["status"], "running");
  EXPECT_EQ(settings[2], (json{{"type", "VOICE_MESSAGES_REFRESH_REQUIRED"}, {"payload", {{"reason", "voice_message_created"}}}}));
  EXPECT_EQ(overlay_page().types(), (std::vector<std::string>{"STATUS", "STATUS"}));
}

// The merged list drops non-strings and unknown names such as "main_points" and "unknown", lists
// each action once, and is not in input order. A value that is not an array contributes nothing.
TEST_F(Pushes, OverlayActionsMergeEnabledActionsAndCommandsOnce) {
  auto& c = controller();
  c.settings_store.set_json("enabledActions", json{"summarize", "speak", "explain", 7, "clean"});
  c.settings_store.set_json("behavior.select_command.enabledCommands", json{"explain", "main_points", "summarize", nullptr});
  EXPECT_EQ(c.get_merged_overlay_actions(), (json{"explain", "speak", "clean", "summarize"}));

  c.settings_store.set_json("enabledActions", json("speak"));
  c.settings_store.set_json("behavior.select_command.enabledCommands",
                       json{"shortened", "expanded", "rewrite", "organize", "translate", "unknown"});
  // "shortened" and "expanded" come out as "shorten" and "expand"; enabledActions is a plain
  // string here and adds nothing.
  EXPECT_EQ(c.get_merged_overlay_actions(), (json{"shorten", "expand", "rewrite", "organize", "translate"}));

  // Replacing the select_command subtree with a string removes the commands, and with the string
  // enabledActions the result is empty.
  c.settings_store.set_json("behavior.select_command", json("off"));
  EXPECT_EQ(c.get_merged_overlay_actions(), json::array());
}

// The watchdog's reopen (false) keeps its attempt count but enables recovery again; a user's open
// (true) zeroes the count. The window is placed 24 from the left and centred vertically: (875 -
// 700) / 2 = 87.5.
TEST_F(Pushes, OpeningSettingsShowsTheWindowAtTheLeftAndPushesItsState) {
  open_views();
  auto& c = controller();
  c.settings_recovery_disabled = true;
  c.settings_recovery_attempts = 2;
  c.open_settings_window(false);  // the watchdog's own reopening keeps its count
  EXPECT_EQ(c.settings_recovery_attempts.load(), 2u);
  EXPECT_FALSE(c.settings_recovery_disabled.load());
  EXPECT_GT(c.settings_webview_started_ms.load(), 0);
  EXPECT_TRUE(window_of(c.settings_webview).visible);
  EXPECT_TRUE(window_of(c.settings_webview).key);
  // 1000 x 700 on the 1440 x 875 visible frame: 24 from the left, centred.
  EXPECT_EQ(os::window::frame(c.settings_webview.window()), (os::Rect{24, 87.5, 1000, 700}));
  settle();
  // Opening pushes three messages to settings: the settings tree, the capabilities, then the
  // status.
  EXPECT_EQ(settings_page().types(), (std::vector<std::string>{"ALL_SETTINGS", "FEATURE_CAPABILITIES", "STATUS"}));

  c.settings_recovery_attempts = 2;
  c.open_settings_window(true);  // the person opening it starts the count afresh
  EXPECT_EQ(c.settings_recovery_attempts.load(), 0u);
}

// The second screen's visible frame is 1440,100,800,575. A 400 x 300 window lands at 1440 + 24 =
// 1464, and y = 100 + (575 - 300) / 2 = 237.5. A window wider than the frame is pinned to x 1440;
// a taller one to y 100. Off every screen, the main screen's 875-high frame gives (875 - 300) / 2
// = 287.5.
TEST_F(Pushes, SettingsWindowStaysInsideTheVisibleFrameOfItsScreen) {
  open_views();
  auto& c = controller();
  desk().screens().set_screens({os::virtual_desktop::ScreenList::with_menu_bar(1, {0, 0, 1440, 900}),
                                os::Screen{2, {1440, 100, 800, 600}, {1440, 100, 800, 575}}});
  const auto window = c.settings_webview.window();
  struct Case {
    os::Rect frame;
    os::Point expected;
  };
  const Case cases[] = {
      {{1500, 200, 400, 300}, {1464, 237.5}},  // on the second screen
      {{1500, 200, 1000, 300}, {1440, 237.5}},  // wider than its screen: the left edge
      {{1500, 200, 700, 900}, {1464, 100}},     // taller: the bottom edge
      {{-5000, -5000, 400, 300}, {24, 287.5}},  // on no screen: the main one
  };
  for (const auto& test : cases) {
    os::window::set_frame(window, test.frame);
    c.position_settings_window_left();
    EXPECT_EQ(os::window::frame(window).origin(), test.expected) << test.frame.x << "," << test.frame.width;
  }
}

}  // namespace
