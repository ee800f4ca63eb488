// Hotkey presses and releases on the virtual keyboard, turned into feature
// calls by a started controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/captured_output.h"
#include "os/microphone.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;
using Seen = std::vector<std::string>;
namespace kb = os::keyboard;

class HotkeyDispatchTest : public ondrix::test::ControllerTest {
 protected:
  void TearDown() override {
    keyboard().release_all();
    settle();
    ControllerTest::TearDown();
  }

  // A started controller with every action bound and `settings` on top.
  zunt::mac::AppController& start(const json& settings = json::object()) {
    json user = {{"hotkeys",
                  {{"voice_to_text", "F1"},
                   {"voice_to_text_unlimited", "F3"},
                   {"speak", "F4"},
                   {"select_command", "F6"},
                   {"quick_summarize", "F7"}}}};
    user.merge_patch(settings);
    write_user_settings(user);
    make_controller();
    ControllerTest::start();
    return controller();
  }
  zunt::mac::VoiceToTextFeature& dictation() { return controller().voice_to_text_feature; }
  void allow_dictation_starts() { dictation().set_start_answer_for_testing([] { return true; }); }

  // Serves the main loop until `condition` holds, also from inside one of
  // its tasks (a start that waits).
  static bool wait_for(const std::function<bool()>& condition) {
    return os::MainLoop::instance().run_nested_until(condition, 5s);
  }

  // What the focused application received of the F1 key.
  static Seen application_saw_f1() {
    Seen seen;
    for (const auto& e : keyboard().delivered()) {
      if (e.key_code != kb::key::f1) continue;
      seen.push_back(e.type == kb::EventType::key_down ? (e.autorepeat ? "repeat" : "down") : "up");
    }
    return seen;
  }
  Seen overlay_states() const {
    Seen states;
    for (const auto& payload : overlay_page().payloads("OVERLAY_STATE")) states.push_back(payload.value("state", ""));
    return states;
  }
};

TEST_F(HotkeyDispatchTest, HoldModeRecordsWhileHeldAndTheReleaseNeverReachesTheApplication) {
  start();
  allow_dictation_starts();
  keyboard().press("F1");
  keyboard().auto_repeat("F1", 3);
  settle();
  EXPECT_EQ(dictation().calls_for_testing().start, 1);
  EXPECT_TRUE(dictation().is_recording());
  EXPECT_TRUE(controller().voice_hold_key_down);
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_intercept());
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  EXPECT_EQ(overlay_states(), Seen{"initializing"});
  EXPECT_GT(controller().last_hotkey_press_ms, 0);

  ondrix::test::CapturedOutput captured;
  keyboard().release("F1");
  settle();
  const std::string log = captured.stop();
  EXPECT_EQ(dictation().calls_for_testing().stop, 1);
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "repeat", "repeat", "repeat"}));
  EXPECT_THAT(log, HasSubstr("[AppController] on_hotkey_release: \"voice_to_text\""));
  EXPECT_THAT(log, HasSubstr("[STT_DIAG] hold_stop_deferred_latency_ms="));
}

TEST_F(HotkeyDispatchTest, ReleaseDuringTheStartIsStoppedByThePressOnceTheStartReturns) {
  start();
  // The start takes a while; the user lets go meanwhile.
  dictation().set_start_answer_for_testing([this] {
    keyboard().release("F1");
    EXPECT_TRUE(wait_for([&] { return !controller().voice_hold_key_down; }));
    return true;
  });
  keyboard().press("F1");
  settle();
  EXPECT_EQ(dictation().calls_for_testing().start, 1);
  EXPECT_EQ(dictation().calls_for_testing().stop, 1);
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
  EXPECT_FALSE(controller().voice_hold_key_down);
  EXPECT_FALSE(controller().voice_hold_start_in_progress);
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  // Nothing was recording when the key came up: the key-up passed.
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "up"}));
}

TEST_F(HotkeyDispatchTest, DeferredStopRunsOnceFromTheTickAndIsDroppedWhilePaused) {
  start();
  allow_dictation_starts();
  ASSERT_TRUE(dictation().start());
  controller().deferred_hold_stop_pending = true;
  controller().deferred_hold_stop_requested_ms = zunt::mac::AppController::now_ms() - 5;
  on_main_loop([&] {
    controller().tick();
    controller().tick();
  });
  EXPECT_EQ(dictation().calls_for_testing().stop, 1);
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_EQ(controller().deferred_hold_stop_requested_ms, 0);

  ASSERT_TRUE(dictation().start());
  controller().runtime_paused = true;
  controller().deferred_hold_stop_pending = true;
  controller().deferred_hold_stop_requested_ms = 42;
  on_main_loop([&] { controller().tick(); });
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
  EXPECT_EQ(controller().deferred_hold_stop_requested_ms, 0);
  EXPECT_TRUE(dictation().is_recording());
}

TEST_F(HotkeyDispatchTest, RefusedStartShowsIdleAndLetsTheReleasePass) {
  start();  // the placeholder refuses every start
  ondrix::test::CapturedOutput captured;
  keyboard().tap("F1");
  settle();
  const std::string log = captured.stop();
  EXPECT_EQ(dictation().calls_for_testing().start, 1);
  EXPECT_EQ(dictation().calls_for_testing().stop, 0);
  EXPECT_EQ(overlay_states(), (Seen{"initializing", "idle"}));
  EXPECT_THAT(log, HasSubstr("[STT_DIAG] start request ignored action=voice_to_text mode=hold\n"));
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "up"}));
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
}

TEST_F(HotkeyDispatchTest, OverlayDisabledStillRecordsTheRefusalAsTheOverlayState) {
  start({{"overlay", {{"enabled", false}}}});
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(dictation().calls_for_testing().start, 1);
  EXPECT_EQ(controller().current_overlay_state_payload(), (json{{"state", "idle"}}));
  EXPECT_FALSE(controller().overlay_expanded);
}

TEST_F(HotkeyDispatchTest, ToggleModeStartsAndStopsOnPressesAndIgnoresReleases) {
  for (const char* mode : {"toggle", "Hold"}) {
    start({{"behavior", {{"voice_to_text", {{"recordingMode", mode}}}}}});
    allow_dictation_starts();
    keyboard().clear_delivered();
    keyboard().tap("F1");
    settle();
    EXPECT_EQ(dictation().calls_for_testing().toggle, 1) << mode;
    EXPECT_TRUE(dictation().is_recording()) << mode;
    EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_intercept()) << mode;
    EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active()) << mode;
    keyboard().tap("F1");
    settle();
    EXPECT_EQ(dictation().calls_for_testing().toggle, 2) << mode;
    EXPECT_EQ(dictation().calls_for_testing().start, 0) << mode;
    EXPECT_FALSE(dictation().is_recording()) << mode;
    EXPECT_TRUE(overlay_states().empty()) << mode;
    EXPECT_EQ(application_saw_f1(), (Seen{"down", "up", "down", "up"})) << mode;
    stop_controller();
  }
}

TEST_F(HotkeyDispatchTest, UnlimitedTogglesAndStopsAHoldDictationWithoutTheHoldIntercept) {
  start();
  allow_dictation_starts();
  keyboard().tap("F3");
  settle();
  EXPECT_EQ(dictation().calls_for_testing().toggle_unlimited, 1);
  EXPECT_TRUE(dictation().unlimited_for_testing());
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_intercept());
  keyboard().tap("F3");
  settle();
  EXPECT_FALSE(dictation().is_recording());

  // Pressed while a hold-mode dictation records: that recording is stopped.
  keyboard().press("F1");
  settle();
  ASSERT_TRUE(dictation().is_recording());
  keyboard().tap("F3");
  settle();
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_intercept());
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  // The intercept is off: the dictation key's release passes.
  keyboard().release("F1");
  settle();
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "up"}));
  EXPECT_EQ(dictation().calls_for_testing().stop, 0);
}

TEST_F(HotkeyDispatchTest, SpeakSelectCommandAndQuickSummarizeReachTheirFeatures) {
  start();
  keyboard().tap("F4");
  keyboard().tap("F6");
  keyboard().tap("F7");
  settle();
  EXPECT_EQ(controller().text_to_speech_feature.speak_calls_for_testing(), 1);
  EXPECT_EQ(controller().select_command_feature.start_calls_for_testing(), 1);
  ASSERT_TRUE(wait_for([&] { return controller().quick_summarize_feature.start_calls_for_testing() == 1; }));
  // The summary runs on a worker of the thread registry, not on the main thread.
  EXPECT_NE(controller().quick_summarize_feature.last_start_thread_for_testing(), std::this_thread::get_id());
  EXPECT_EQ(dictation().calls_for_testing().start, 0);
}

TEST_F(HotkeyDispatchTest, UnknownActionOnlyStampsActivity) {
  start();
  on_main_loop([&] {
    controller().last_user_activity_ms = 0;
    EXPECT_EQ(ondrix::test::stderr_of([&] {
                controller().on_hotkey_action("open_the_pod_bay_doors");
                controller().on_hotkey_release("open_the_pod_bay_doors");
              }),
              "[AppController] on_hotkey_action: \"open_the_pod_bay_doors\"\n"
              "[AppController] on_hotkey_release: \"open_the_pod_bay_doors\"\n");
  });
  EXPECT_GT(controller().last_user_activity_ms, 0);
}

TEST_F(HotkeyDispatchTest, PausedVoicePressShowsAnErrorThenIdleAndCallsNoFeature) {
  start();
  allow_dictation_starts();
  controller().runtime_paused = true;
  keyboard().tap("F4");
  keyboard().tap("F6");
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(dictation().calls_for_testing().start, 0);
  EXPECT_EQ(controller().text_to_speech_feature.speak_calls_for_testing(), 0);
  EXPECT_EQ(controller().select_command_feature.start_calls_for_testing(), 0);
  EXPECT_TRUE(controller().overlay_expanded);
  EXPECT_TRUE(window_of(controller().overlay_webview).visible);
  EXPECT_EQ(overlay_states(), Seen{"error"});
  ASSERT_TRUE(wait_for([&] { return overlay_states().size() == 2; }));
  EXPECT_EQ(overlay_states(), (Seen{"error", "idle"}));
}

TEST_F(HotkeyDispatchTest, PausedWithTheOverlayOffShowsNothing) {
  start({{"overlay", {{"enabled", false}}}});
  controller().runtime_paused = true;
  keyboard().tap("F1");
  settle();
  // The overlay exists from start, but stays out of sight.
  EXPECT_FALSE(window_of(controller().overlay_webview).visible);
  EXPECT_TRUE(overlay_page().received().empty());
  EXPECT_FALSE(controller().overlay_expanded);
}

class MicrophoneGateTest : public HotkeyDispatchTest {
 protected:
  void SetUp() override {
    HotkeyDispatchTest::SetUp();
    desk().microphone().set_authorization(os::microphone::Authorization::not_determined);
  }
  bool prompt_showing() { return wait_for([] { return desk().microphone().prompt_showing(); }); }
};

TEST_F(MicrophoneGateTest, TogglePressesWhileThePromptIsUpRunTheActionOnceAfterTheGrant) {
  start({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  allow_dictation_starts();
  keyboard().tap("F1");
  ASSERT_TRUE(prompt_showing());
  keyboard().tap("F1");
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(desk().microphone().prompt_count(), 1);
  EXPECT_EQ(dictation().calls_for_testing().toggle, 0);

  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(wait_for([&] { return !controller().mic_permission_pending && !controller().mic_gate_request_in_flight; }));
  settle();
  EXPECT_EQ(dictation().calls_for_testing().toggle, 1);
  EXPECT_TRUE(dictation().is_recording());
}

TEST_F(MicrophoneGateTest, HoldDictationStartsAfterTheGrantOnlyIfTheKeyIsStillHeld) {
  start();
  allow_dictation_starts();
  keyboard().tap("F1");
  ASSERT_TRUE(prompt_showing());
  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(wait_for([&] { return !controller().mic_gate_request_in_flight; }));
  settle();
  EXPECT_EQ(dictation().calls_for_testing().start, 0);
  EXPECT_FALSE(dictation().is_recording());

  // Decided now: the next press goes straight to the feature.
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(dictation().calls_for_testing().start, 1);
  EXPECT_EQ(dictation().calls_for_testing().stop, 1);
}

TEST_F(MicrophoneGateTest, HeldThroughThePromptTheDictationRunsUntilTheRelease) {
  start();
  allow_dictation_starts();
  keyboard().press("F1");
  ASSERT_TRUE(prompt_showing());
  keyboard().auto_repeat("F1", 2);
  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(wait_for([&] { return dictation().is_recording(); }));
  EXPECT_EQ(dictation().calls_for_testing().start, 1);
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  keyboard().release("F1");
  settle();
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "repeat", "repeat"}));
}

TEST_F(MicrophoneGateTest, RefusalDropsTheActionAndTheNextPressGoesToTheFeature) {
  start();
  keyboard().tap("F6");
  ASSERT_TRUE(prompt_showing());
  desk().microphone().answer_prompt(false);
  ASSERT_TRUE(wait_for([&] { return !controller().mic_gate_request_in_flight; }));
  settle();
  EXPECT_EQ(controller().select_command_feature.start_calls_for_testing(), 0);
  keyboard().tap("F6");
  settle();
  EXPECT_EQ(controller().select_command_feature.start_calls_for_testing(), 1);
  EXPECT_EQ(desk().microphone().prompt_count(), 1);
}

TEST_F(MicrophoneGateTest, SpeakNeedsNoMicrophone) {
  start();
  keyboard().tap("F4");
  settle();
  EXPECT_EQ(controller().text_to_speech_feature.speak_calls_for_testing(), 1);
  EXPECT_EQ(desk().microphone().prompt_count(), 0);
}

}  // namespace
