// Hotkey presses and releases on the virtual keyboard, turned into feature
// calls by a started controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/captured_output.h"
#include "common/refused_port.h"
#include "common/stalled_port.h"
#include "common/test_jwt.h"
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
  // Releases any key a test left held, and settles the work that follows, before the base teardown
  // runs.
  void TearDown() override {
    keyboard().release_all();
    settle();
    ControllerTest::TearDown();
  }

  // A started controller with every action bound and `settings` on top.
  // The account is signed in and the backend takes the speech-token
  // request without ever answering, so a dictation records until it is
  // stopped.
  zunt::mac::AppController& start(const json& settings = json::object()) {
    // F1 is the dictation key, F3 unlimited dictation, F4 speak, F6 the select command and F7
    // quick summarize. The backend URL points at the stalled port.
    json user = {{"hotkeys",
                  {{"voice_to_text", "F1"},
                   {"voice_to_text_unlimited", "F3"},
                   {"speak", "F4"},
                   {"select_command", "F6"},
                   {"quick_summarize", "F7"}}},
                 {"backend", {{"url", backend_.url()}}}};
    // The merge patch lays the test's settings over these defaults, key by key.
    user.merge_patch(settings);
    write_user_settings(user);
    make_controller();
    // An expiry one hour from now, in seconds since the epoch, so the token stays valid for the
    // whole test.
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                         .count();
    // Set before start, so the controller starts as signed in.
    controller().entitlements_client.set_entitlement_jwt(ondrix::test::jwt_with_payload({{"exp", exp}}));
    ControllerTest::start();
    return controller();
  }
  zunt::mac::VoiceToTextFeature& dictation() { return controller().voice_to_text_feature; }
  // A dictation that cannot open the microphone is refused.
  static void unplug_microphone() { desk().microphone().set_input_device_present(false); }

  // Recordings begun and ended, as the feature reported them to the
  // application.
  int dictation_starts() const { return recording_states_seen("initializing"); }
  // A dictation is counted as stopped by its processing state.
  int dictation_stops() const { return recording_states_seen("processing"); }
  int recording_states_seen(const std::string& state) const {
    // The main queue is drained first, so pushes posted from feature threads are counted.
    ondrix::test::drain_main_queue();
    int seen = 0;
    // The bool comparison adds 1 for each payload whose state matches and 0 for the rest.
    for (const auto& payload : settings_page().payloads("RECORDING_STATE")) seen += payload.value("state", "") == state;
    return seen;
  }

  // Serves the main loop until `condition` holds, also from inside one of
  // its tasks (a start that waits).
  static bool wait_for(const std::function<bool()>& condition) {
    // The nested loop lets this wait run inside a main-loop task, such as the microphone hook that
    // releases the key mid-start.
    return os::MainLoop::instance().run_nested_until(condition, 5s);
  }

  // Accepts the speech-token request but never answers, so a dictation keeps recording until it is
  // stopped.
  ondrix::test::StalledPort backend_;

  // What the focused application received of the F1 key.
  static Seen application_saw_f1() {
    Seen seen;
    for (const auto& e : keyboard().delivered()) {
      if (e.key_code != kb::key::f1) continue;
      // A key-down is reported as repeat or down depending on its autorepeat flag; any other event
      // is reported as up.
      seen.push_back(e.type == kb::EventType::key_down ? (e.autorepeat ? "repeat" : "down") : "up");
    }
    return seen;
  }
  // The outcomes the select command reported to the views, by reason code.
  Seen select_command_outcomes() const {
    ondrix::test::drain_main_queue();
    Seen seen;
    for (const auto& payload : settings_page().payloads("ACTION_COMPLETE")) {
      // Only the select command's completions, by their reason code.
      if (payload.value("action", "") == "select_command") seen.push_back(payload.value("reason_code", ""));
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
  // One press and three auto-repeats: the dictation must start only once.
  keyboard().press("F1");
  keyboard().auto_repeat("F1", 3);
  settle();
  EXPECT_EQ(dictation_starts(), 1);
  EXPECT_TRUE(dictation().is_recording());
  EXPECT_TRUE(controller().voice_hold_key_down);
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_intercept());
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  // The controller's own "initializing", then the dictation's states.
  EXPECT_EQ(overlay_states(), (Seen{"initializing", "initializing", "recording"}));
  // The press was stamped with a time.
  EXPECT_GT(controller().last_hotkey_press_ms, 0);

  ondrix::test::CapturedOutput captured;
  keyboard().release("F1");
  settle();
  const std::string log = captured.stop();
  EXPECT_EQ(dictation_stops(), 1);
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  // The application saw the press and its repeats but no key-up: the release was held back because
  // a hold recording was running.
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "repeat", "repeat", "repeat"}));
  EXPECT_THAT(log, HasSubstr("[AppController] on_hotkey_release: \"voice_to_text\""));
  EXPECT_THAT(log, HasSubstr("[STT_DIAG] hold_stop_deferred_latency_ms="));
}

TEST_F(HotkeyDispatchTest, ReleaseDuringTheStartIsStoppedByThePressOnceTheStartReturns) {
  start();
  // The start takes a while; the user lets go meanwhile.
  desk().microphone().set_before_open([this] {
    keyboard().release("F1");
    EXPECT_TRUE(wait_for([&] { return !controller().voice_hold_key_down; }));
  });
  keyboard().press("F1");
  settle();
  // One start and one stop: the release that came in during the start was turned into a stop once
  // the start returned.
  EXPECT_EQ(dictation_starts(), 1);
  EXPECT_EQ(dictation_stops(), 1);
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
  ASSERT_TRUE(dictation().start());
  // A deferred stop requested 5 ms ago, waiting for a tick.
  controller().deferred_hold_stop_pending = true;
  controller().deferred_hold_stop_requested_ms = zunt::mac::AppController::now_ms() - 5;
  // Two ticks in a row: a single stop shows that the second tick found nothing left to do.
  on_main_loop([&] {
    controller().tick();
    controller().tick();
  });
  EXPECT_EQ(dictation_stops(), 1);
  EXPECT_FALSE(dictation().is_recording());
  EXPECT_EQ(controller().deferred_hold_stop_requested_ms, 0);

  ASSERT_TRUE(dictation().start());
  // While paused, the tick drops the pending stop and clears its time without stopping the
  // recording.
  controller().runtime_paused = true;
  controller().deferred_hold_stop_pending = true;
  controller().deferred_hold_stop_requested_ms = 42;
  on_main_loop([&] { controller().tick(); });
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
  EXPECT_EQ(controller().deferred_hold_stop_requested_ms, 0);
  EXPECT_TRUE(dictation().is_recording());
}

TEST_F(HotkeyDispatchTest, RefusedStartShowsIdleAndLetsTheReleasePass) {
  start();
  // With no input device, the start is refused.
  unplug_microphone();
  ondrix::test::CapturedOutput captured;
  keyboard().tap("F1");
  settle();
  const std::string log = captured.stop();
  EXPECT_EQ(dictation_starts(), 1);
  EXPECT_EQ(dictation_stops(), 0);
  // The controller's "initializing", the dictation's failure, then the
  // controller's "idle".
  EXPECT_EQ(overlay_states(), (Seen{"initializing", "initializing", "error", "idle", "idle"}));
  EXPECT_THAT(log, HasSubstr("[STT_DIAG] start request ignored action=voice_to_text mode=hold\n"));
  // The refused start leaves nothing recording, so the key-up reaches the application.
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "up"}));
  EXPECT_FALSE(controller().deferred_hold_stop_pending);
}

TEST_F(HotkeyDispatchTest, OverlayDisabledStillRecordsTheRefusalAsTheOverlayState) {
  start({{"overlay", {{"enabled", false}}}});
  unplug_microphone();
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(dictation_starts(), 1);
  // With the overlay disabled, the refusal still leaves idle as the overlay state, and the overlay
  // is not expanded.
  EXPECT_EQ(controller().current_overlay_state_payload(), (json{{"state", "idle"}}));
  EXPECT_FALSE(controller().overlay_expanded);
}

TEST_F(HotkeyDispatchTest, ToggleModeStartsAndStopsOnPressesAndIgnoresReleases) {
  // Both values, including the capitalised Hold, are expected to behave as toggle mode.
  for (const char* mode : {"toggle", "Hold"}) {
    start({{"behavior", {{"voice_to_text", {{"recordingMode", mode}}}}}});
      // Only this round's F1 events are kept, for the check at the end of the round.
      keyboard().clear_delivered();
    keyboard().tap("F1");
    settle();
    EXPECT_EQ(dictation_starts(), 1) << mode;
    EXPECT_TRUE(dictation().is_recording()) << mode;
    // Toggle mode sets up no hold intercept and no hold recording.
    EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_intercept()) << mode;
    EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active()) << mode;
    keyboard().tap("F1");
    settle();
    EXPECT_EQ(dictation_stops(), 1) << mode;
    EXPECT_FALSE(dictation().is_recording()) << mode;
    // Only the dictation's own states: toggle mode shows none of its own.
    // Toggle mode has no too-short rule: the stop worker reports the
    // connection that never opened, once its waits are over.
    const Seen expected{"initializing", "recording", "processing", "error", "idle"};
    // Up to 20 seconds, because the error state arrives only after the stop worker's waits are
    // over.
    EXPECT_TRUE(os::MainLoop::instance().run_nested_until(
        [&] { return overlay_states().size() >= expected.size(); }, 20s))
        << mode;
    EXPECT_EQ(overlay_states(), expected) << mode;
    EXPECT_EQ(application_saw_f1(), (Seen{"down", "up", "down", "up"})) << mode;
    // Stopped at the end of each round, so the next start builds a fresh controller.
    stop_controller();
  }
}

TEST_F(HotkeyDispatchTest, UnlimitedTogglesAndStopsAHoldDictationWithoutTheHoldIntercept) {
  start();
  keyboard().tap("F3");
  settle();
  EXPECT_EQ(dictation_starts(), 1);
  // F3 starts the dictation in unlimited mode, without hold mode's intercept.
  EXPECT_TRUE(dictation().is_unlimited_mode());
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
  // Two stops: the second F3 tap ended the unlimited recording, and the later tap ended the hold
  // recording.
  EXPECT_EQ(dictation_stops(), 2);
  // Once the recording has ended, hold mode's intercept is back, but no
  // hold-started recording runs: the dictation key's release passes and
  // stops nothing.
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_intercept());
  EXPECT_FALSE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  keyboard().release("F1");
  settle();
  // Only down and up: the release passed to the application.
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "up"}));
  EXPECT_EQ(dictation_stops(), 2);
}

TEST_F(HotkeyDispatchTest, SpeakSelectCommandAndQuickSummarizeReachTheirFeatures) {
  start();
  keyboard().tap("F4");
  keyboard().tap("F6");
  keyboard().tap("F7");
  settle();
  // Speak reached its feature once.
  EXPECT_EQ(speech_outcomes(), 1u);
  // With nothing selected the voice command ends before the microphone opens.
  EXPECT_EQ(select_command_outcomes(), Seen{"selection_missing"});
  EXPECT_FALSE(controller().select_command_feature.is_recording());
  // With nothing selected the summary ends at its capture, reported to the
  // views like any other run of it.
  const auto summaries = [&] {
    std::vector<json> seen;
    for (const json& payload : settings_page().payloads("ACTION_COMPLETE")) {
      if (payload.value("action", "") == "quick_summarize") seen.push_back(payload);
    }
    return seen;
  };
  // The summary's outcome is reported later, so the test waits for it.
  ASSERT_TRUE(wait_for([&] { return summaries().size() == 1; }));
  EXPECT_EQ(summaries()[0]["reason_code"], "selection_missing");
  // None of these keys started a dictation.
  EXPECT_EQ(dictation_starts(), 0);
}

TEST_F(HotkeyDispatchTest, DictationWaitsWhileTheVoiceCommandHoldsTheMicrophone) {
  start();
  // An editor in front with all 18 characters of its text selected, so the select command has a
  // selection to work on.
  auto editor = desk().applications().launch({.name = "TextEdit", .bundle_id = "com.apple.TextEdit"});
  desk().applications().bring_to_front(editor);
  editor.focus_text_field("the build is green", {0, 18});
  keyboard().tap("F6");
  settle();
  // The voice command now holds the microphone.
  ASSERT_TRUE(controller().select_command_feature.is_recording());
  keyboard().tap("F1");
  keyboard().tap("F3");
  settle();
  // Neither F1 nor F3 starts a dictation while the microphone is held.
  EXPECT_EQ(dictation_starts(), 0);
  EXPECT_FALSE(dictation().is_recording());

  // The second press ends the voice command at once. Whatever it recorded
  // goes nowhere: a refused backend fails the upload (if any) at once.
  ondrix::test::RefusedPort refused;
  // The backend is switched to a refused port on the main loop, so any upload fails at once.
  on_main_loop([&] {
    controller().settings_store.set("backend.url", "http://127.0.0.1:" + std::to_string(refused.port()));
  });
  keyboard().tap("F6");
  ASSERT_TRUE(wait_for([&] { return !select_command_outcomes().empty(); }));
  // The outcome is an empty transcript.
  EXPECT_EQ(select_command_outcomes(), Seen{"empty_transcript"});
  EXPECT_FALSE(controller().select_command_feature.is_recording());
  keyboard().tap("F1");
  settle();
  // Once the microphone is free, F1 starts the dictation.
  EXPECT_EQ(dictation_starts(), 1);
}

TEST_F(HotkeyDispatchTest, UnknownActionOnlyStampsActivity) {
  start();
  on_main_loop([&] {
    // The stamp is zeroed first, so a value above 0 afterwards shows that these calls set it.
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
  controller().runtime_paused = true;
  // Three voice presses while paused: none may reach its feature.
  keyboard().tap("F4");
  keyboard().tap("F6");
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(dictation_starts(), 0);
  EXPECT_EQ(speech_outcomes(), 0u);
  EXPECT_TRUE(select_command_outcomes().empty());
  EXPECT_TRUE(controller().overlay_expanded);
  EXPECT_TRUE(window_of(controller().overlay_webview).visible);
  // A single error state for the three presses; idle follows later.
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
    // Permission starts undecided, so the first action that needs the microphone brings up the
    // prompt.
    desk().microphone().set_authorization(os::microphone::Authorization::not_determined);
  }
  bool prompt_showing() { return wait_for([] { return desk().microphone().prompt_showing(); }); }
};

TEST_F(MicrophoneGateTest, TogglePressesWhileThePromptIsUpRunTheActionOnceAfterTheGrant) {
  start({{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  keyboard().tap("F1");
  ASSERT_TRUE(prompt_showing());
  keyboard().tap("F1");
  keyboard().tap("F1");
  settle();
  // Repeated presses while the prompt is up show no second prompt and start nothing.
  EXPECT_EQ(desk().microphone().prompt_count(), 1);
  EXPECT_EQ(dictation_starts(), 0);

  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(wait_for([&] { return !controller().mic_permission_pending && !controller().mic_gate_request_in_flight; }));
  settle();
  // After the grant, the pending action runs once.
  EXPECT_EQ(dictation_starts(), 1);
  EXPECT_TRUE(dictation().is_recording());
}

TEST_F(MicrophoneGateTest, HoldDictationStartsAfterTheGrantOnlyIfTheKeyIsStillHeld) {
  start();
  keyboard().tap("F1");
  ASSERT_TRUE(prompt_showing());
  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(wait_for([&] { return !controller().mic_gate_request_in_flight; }));
  settle();
  // The key was released before the grant, so nothing starts after it.
  EXPECT_EQ(dictation_starts(), 0);
  EXPECT_FALSE(dictation().is_recording());

  // Decided now: the next press goes straight to the feature.
  keyboard().tap("F1");
  settle();
  // The next tap goes straight to the feature: one start, and one stop on the release.
  EXPECT_EQ(dictation_starts(), 1);
  EXPECT_EQ(dictation_stops(), 1);
}

TEST_F(MicrophoneGateTest, HeldThroughThePromptTheDictationRunsUntilTheRelease) {
  start();
  keyboard().press("F1");
  ASSERT_TRUE(prompt_showing());
  keyboard().auto_repeat("F1", 2);
  desk().microphone().answer_prompt(true);
  ASSERT_TRUE(wait_for([&] { return dictation().is_recording(); }));
  EXPECT_EQ(dictation_starts(), 1);
  // Held through the prompt, the dictation runs as a hold recording.
  EXPECT_TRUE(controller().hotkey_manager.voice_to_text_hold_recording_active());
  keyboard().release("F1");
  settle();
  EXPECT_FALSE(dictation().is_recording());
  // The release was held back: the application saw only the press and its repeats.
  EXPECT_EQ(application_saw_f1(), (Seen{"down", "repeat", "repeat"}));
}

TEST_F(MicrophoneGateTest, RefusalDropsTheActionAndTheNextPressGoesToTheFeature) {
  start();
  keyboard().tap("F6");
  ASSERT_TRUE(prompt_showing());
  desk().microphone().answer_prompt(false);
  ASSERT_TRUE(wait_for([&] { return !controller().mic_gate_request_in_flight; }));
  settle();
  // A refusal drops the pending action.
  EXPECT_TRUE(select_command_outcomes().empty());
  keyboard().tap("F6");
  settle();
  EXPECT_EQ(select_command_outcomes(), Seen{"selection_missing"});
  // The refusal settled the question: the next press reached the feature without a second prompt.
  EXPECT_EQ(desk().microphone().prompt_count(), 1);
}

TEST_F(MicrophoneGateTest, SpeakNeedsNoMicrophone) {
  start();
  keyboard().tap("F4");
  settle();
  EXPECT_EQ(speech_outcomes(), 1u);
  // Speak ran without ever prompting for the microphone.
  EXPECT_EQ(desk().microphone().prompt_count(), 0);
}

}  // namespace
