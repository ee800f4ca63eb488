// Starting a dictation: refusals, the failures of the microphone and of the
// connect step with what the user is told, the cool-down after a failure,
// and the operations that switch between standard and unlimited mode.

#include <gtest/gtest.h>


#include "common/captured_output.h"
#include "common/stalled_port.h"
#include "desktop/monotonic_clock.h"
#include "features/voice_to_text/dictation_language.h"
#include "os/virtual/microphone_source.h"
#include "tests/features/dictation_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Strings = std::vector<std::string>;
using os::microphone::Authorization;

// Fixture for the start tests; make_feature, messages(), microphone() and settings() come from the
// shared DictationTest base.
class DictationStartTest : public ondrix::test::DictationTest {
 protected:
  // The "type" of every message, with the state of state messages.
  Strings message_summary() {
    Strings summary;
    for (const auto& m : messages().all()) {
      // For example, an OVERLAY_STATE with state "error" and error_label "Mic unavailable" becomes
      // "OVERLAY_STATE error (Mic unavailable)", the form the expected lists compare against.
      std::string line = m["type"];
      if (m["payload"].contains("state")) line += " " + m["payload"]["state"].get<std::string>();
      if (m["payload"].contains("error_label")) line += " (" + m["payload"]["error_label"].get<std::string>() + ")";
      // rfind at position 0 is a prefix test; level-meter and timer messages arrive at an
      // unpredictable rate, so they are left out to keep the summaries exact.
      if (line.rfind("OVERLAY_AUDIO_LEVEL", 0) == 0 || line.rfind("OVERLAY_TIMER", 0) == 0) continue;
      summary.push_back(line);
    }
    return summary;
  }

  // Its url() is handed to make_feature by the tests that check only the start; none of them waits
  // for an answer from it.
  ondrix::test::StalledPort stalled_backend_;
};

TEST_F(DictationStartTest, WithoutATokenServiceTheStartFailsInOrderAndReleasesTheMicrophone) {
  auto& dictation = make_feature(refusing_backend());
  ondrix::test::CapturedOutput captured;
  // The start itself reports success; the token failure arrives later, so the test waits for the
  // return to "idle".
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(messages().wait_for_state("idle"));
  // Background work must end before the capture stops, or the diagnostic lines may not have been
  // written yet.
  finish_background_work();
  const std::string log = captured.stop();

  EXPECT_FALSE(dictation.is_recording());
  EXPECT_EQ(message_summary(), (Strings{"RECORDING_STATE initializing", "OVERLAY_STATE initializing",
                                        "RECORDING_STATE recording", "OVERLAY_STATE recording",
                                        "RECORDING_STATE error", "OVERLAY_STATE error (Connection issue)",
                                        "SYSTEM_NOTIFICATION", "RECORDING_STATE idle", "OVERLAY_STATE idle"}));
  const auto notices = messages().payloads("SYSTEM_NOTIFICATION");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (json{{"title", "Voice to Text"},
                              {"message", "Couldn't reach the speech service. Check your connection and try again."},
                              {"level", "error"}}));
  // The microphone opened for the recording must be closed again after the failure.
  EXPECT_EQ(microphone().open_input_count(), 0u);
  EXPECT_NE(log.find("[STT_DIAG] token_fetch source=network success=0 latency_ms="), std::string::npos) << log;
  EXPECT_NE(log.find("[STT_DIAG] start_failed reason=token_fetch_failed mode=standard\n"), std::string::npos) << log;

  // Within the cool-down the next start is refused without touching the
  // microphone; the notification of the first failure covers this one.
  messages().clear();
  // stdout_of captures what the refused start prints, so the cool-down message can be checked.
  const std::string out = ondrix::test::stdout_of([&] { EXPECT_FALSE(dictation.start()); });
  EXPECT_NE(out.find("[VoiceToText] start blocked by cooldown ("), std::string::npos) << out;
  // The refusal shows its own label ("Connection failed", not "Connection issue") and sends no
  // SYSTEM_NOTIFICATION.
  EXPECT_EQ(message_summary(), (Strings{"RECORDING_STATE error", "OVERLAY_STATE error (Connection failed)",
                                        "RECORDING_STATE idle", "OVERLAY_STATE idle"}));
  // input_sessions counts every session ever opened, so staying at one proves the refused start
  // never reached the microphone.
  EXPECT_EQ(microphone().input_sessions().size(), 1u);

  // Once it has passed, the microphone opens again.
  zunt::mac::vtt_detail::advance_monotonic_clock_for_testing(1600);
  ASSERT_TRUE(dictation.start());
  EXPECT_EQ(microphone().input_sessions().size(), 2u);
}

TEST_F(DictationStartTest, SignedOutStartFailsAtTheToken) {
  // Signed out, so the token step fails before any request is sent.
  auto& dictation = make_feature(refusing_backend(), json::object(), /*signed_in=*/false);
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(messages().wait_for_state("idle"));
  finish_background_work();
  const std::string log = captured.stop();
  // No token request without an account.
  EXPECT_NE(log.find("[STT_DIAG] token_fetch_failed reason=no_jwt\n"), std::string::npos) << log;
  // Index 2 is the third overlay state, after "initializing" and "recording", which is where the
  // error appears.
  EXPECT_EQ(messages().payloads("OVERLAY_STATE").at(2), (json{{"state", "error"}, {"error_label", "Connection issue"}}));
}

// name becomes the test's suffix; script puts the virtual microphone into one failing condition
// before the start.
struct MicrophoneFailure {
  const char* name;
  std::function<void(os::virtual_desktop::MicrophoneDevice&)> script;
};

class DictationMicrophoneFailures : public DictationStartTest, public testing::WithParamInterface<MicrophoneFailure> {};

TEST_P(DictationMicrophoneFailures, EndWithTheMicrophoneRowAndIdleWithNothingLeftRunning) {
  auto& dictation = make_feature(stalled_backend_.url());
  // The script runs before start() so that the start meets the failure.
  GetParam().script(microphone());
  // Unlike a token failure, a microphone failure makes start() itself return false, and no
  // "recording" state is ever sent.
  EXPECT_FALSE(dictation.start());
  EXPECT_FALSE(dictation.is_recording());
  EXPECT_EQ(message_summary(), (Strings{"RECORDING_STATE initializing", "OVERLAY_STATE initializing",
                                        "RECORDING_STATE error", "OVERLAY_STATE error (Mic unavailable)",
                                        "SYSTEM_NOTIFICATION", "RECORDING_STATE idle", "OVERLAY_STATE idle"}));
  EXPECT_EQ(messages().payloads("SYSTEM_NOTIFICATION").at(0)["level"], "warning");
  EXPECT_EQ(microphone().open_input_count(), 0u);
  // No audio captured before a session may remain buffered after the failure.
  EXPECT_EQ(dictation.pre_session_audio_bytes_pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DictationMicrophoneFailures,
    testing::Values(
        MicrophoneFailure{"PermissionDenied", [](auto& mic) { mic.set_authorization(Authorization::denied); }},
        MicrophoneFailure{"PermissionRestricted", [](auto& mic) { mic.set_authorization(Authorization::restricted); }},
        MicrophoneFailure{"PromptRefused",
                          [](auto& mic) {
                            mic.set_authorization(Authorization::not_determined);
                            // The permission is still undecided, and the user refuses the prompt
                            // the start raises.
                            mic.set_prompt_answer(false);
                          }},
        MicrophoneFailure{"DeviceAbsent", [](auto& mic) { mic.set_input_device_present(false); }},
        MicrophoneFailure{"EngineFailsToStart",
                          [](auto& mic) { mic.set_start_failure(std::string("The device is in use.")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationStartTest, StartThatCannotNameItsRecordingIsEndedAndReported) {
  auto& dictation = make_feature(stalled_backend_.url());
  ::setenv("TMPDIR", (recordings_folder() / "gone").c_str(), 1);
  EXPECT_FALSE(dictation.start());
  EXPECT_FALSE(dictation.is_recording());
  EXPECT_EQ(message_summary(), (Strings{"RECORDING_STATE initializing", "OVERLAY_STATE initializing",
                                        "RECORDING_STATE error", "OVERLAY_STATE error (Something went wrong)",
                                        "SYSTEM_NOTIFICATION", "RECORDING_STATE idle", "OVERLAY_STATE idle"}));
  // Empty sessions show the recording's file is named before the microphone is opened.
  EXPECT_TRUE(microphone().input_sessions().empty());
}

TEST_F(DictationStartTest, PromptGrantedDuringTheStartRecords) {
  auto& dictation = make_feature(stalled_backend_.url());
  microphone().set_authorization(Authorization::not_determined);
  microphone().set_prompt_answer(true);
  EXPECT_TRUE(dictation.start());
  // Exactly one prompt is shown, and its answer lets the same start go on to open the input.
  EXPECT_EQ(microphone().prompt_count(), 1);
  EXPECT_EQ(microphone().open_input_count(), 1u);
}

TEST_F(DictationStartTest, SecondStartWhileRecordingIsRefusedSilently) {
  auto& dictation = make_feature(stalled_backend_.url());
  ASSERT_TRUE(dictation.start());
  // The meter keeps reporting meanwhile; nothing else may come.
  const Strings sent = message_summary();
  EXPECT_FALSE(dictation.start());
  EXPECT_TRUE(dictation.is_recording());
  EXPECT_EQ(message_summary(), sent);
  EXPECT_EQ(microphone().input_sessions().size(), 1u);
}

TEST_F(DictationStartTest, ModesSwitchAsTheOperationsSay) {
  auto& dictation = make_feature(stalled_backend_.url());
  // With nothing running, stop_unlimited returns false and sends no message.
  EXPECT_FALSE(dictation.stop_unlimited());
  EXPECT_TRUE(messages().all().empty());
  EXPECT_EQ(dictation.current_action_name(), "voice_to_text");

  ASSERT_TRUE(dictation.start_unlimited());
  EXPECT_TRUE(dictation.is_unlimited_mode());
  EXPECT_EQ(dictation.current_action_name(), "voice_to_text_unlimited");
  // A standard start ends an unlimited recording.
  EXPECT_TRUE(dictation.start());
  EXPECT_FALSE(dictation.is_recording());
  EXPECT_EQ(dictation.current_action_name(), "voice_to_text_unlimited") << "the last recording's mode";

  ASSERT_TRUE(dictation.start());
  EXPECT_FALSE(dictation.is_unlimited_mode());
  // An unlimited start ends a standard recording.
  EXPECT_TRUE(dictation.start_unlimited());
  EXPECT_FALSE(dictation.is_recording());

  ASSERT_TRUE(dictation.toggle());
  // The second toggle stops the recording the first one started.
  EXPECT_TRUE(dictation.toggle());
  EXPECT_FALSE(dictation.is_recording());
  // True with the setting as the fixture leaves it; the capitalised "Hold" below turns it false,
  // so the comparison is case-sensitive.
  EXPECT_TRUE(dictation.is_hold_mode_recording());
  settings().set("behavior.voice_to_text.recordingMode", "Hold");
  EXPECT_FALSE(dictation.is_hold_mode_recording()) << "only the exact word";
}

TEST_F(DictationStartTest, LanguageIsTheOneStringOfTheListOrAutomatic) {
  make_feature(stalled_backend_.url());
  // Only a one-element array holding a string yields that string; more entries, an empty array, a
  // number, a bare string, null or a nested array all yield "" (automatic).
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array({"de"}), "de"},        {json::array({"de", "fr"}), ""}, {json::array(), ""},
      {json::array({7}), ""},             {json("de"), ""},               {json(nullptr), ""},
      {json::array({json::array({"de"})}), ""},
  };
  for (const auto& [languages, expected] : cases) {
    settings().set_json("behavior.voice_to_text.languages", languages);
    // dump() in the failure message identifies which case failed.
    EXPECT_EQ(zunt::mac::vtt_detail::extract_single_language(settings()), expected) << languages.dump();
  }
}

}  // namespace
