// The voice-chosen command end to end on the virtual desktop: the user
// selects text, presses the hotkey, says a command; the backend stand-in
// transcribes the recording, and the command it names replaces the
// selection. Also the runs that end before a command: nothing selected,
// no microphone, nothing said, a system out of threads.

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "common/captured_output.h"
#include "tests/features/select_command_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using ondrix::test::run_main_until;

constexpr const char* kArticle = "The build is green. Tests pass. Ship it today. Then rest.";
constexpr const char* kSummary = "The build is green. Tests pass. Ship it today.";

class SelectCommand : public ondrix::test::SelectCommandTest {};

TEST_F(SelectCommand, SpeechThenSilenceRunsTheSpokenCommandOnTheSelection) {
  expect_phrases({"summarize this"});
  auto editor = editor_showing(kArticle);
  // The clip is the phrase followed by the fixture's default 1600 ms of silence. Under
  // free-running pace that quiet arrives at once, and it is what ends the recording here.
  microphone().play(spoken("summarize this"));
  ondrix::test::CapturedOutput log;
  press();
  // is_recording() is already true when press() returns, so start() begins recording before it
  // returns. The outcome still needs the main loop served, and wait_for_outcome() serves it.
  EXPECT_TRUE(select_.is_recording());
  ASSERT_TRUE(wait_for_outcome());

  EXPECT_EQ(editor.text(), kSummary);
  EXPECT_EQ(payloads("ACTION_COMPLETE")[0]["action"], "summarize");
  EXPECT_FALSE(select_.is_recording());
  EXPECT_EQ(microphone().open_input_count(), 0u);
  // The select command's own overlay states stop at processing. The command run it hands over to
  // reports through payloads(), not select_payloads().
  EXPECT_EQ(select_states(), (Names{"initializing", "recording", "processing"}));
  EXPECT_FALSE(select_payloads("OVERLAY_AUDIO_LEVEL").empty());
  const std::string lines = log.stop();
  EXPECT_NE(lines.find("[SelectCommand] silence detected ("), std::string::npos) << lines;
  EXPECT_NE(lines.find("[SelectCommand] transcript: \"summarize this\""), std::string::npos) << lines;
  EXPECT_NE(lines.find("[SelectCommand] matched command: summarize"), std::string::npos) << lines;

  // One upload: the recording as a 16 kHz mono WAV, kept by the service
  // as the user's settings allow.
  const json uploads = backend_.transcriptions();
  ASSERT_EQ(uploads.size(), 1u);
  const json& upload = uploads[0];
  EXPECT_EQ(upload["authorization"], "Bearer " + token_);
  // With privacy.noStorage unset the upload carries no no-store value at all; the no-storage test
  // below expects "1" on every attempt.
  EXPECT_TRUE(upload["no_store"].is_null());
  // The size is copied from the upload itself, so this checks that there is exactly one part and
  // what its name, filename and content type are.
  EXPECT_EQ(upload["parts"], (json{{{"name", "file"}, {"filename", "command.wav"}, {"content_type", "audio/wav"},
                                    {"size", upload["parts"][0]["size"]}}}));
  EXPECT_EQ(upload["wav"]["valid"], true) << upload.dump();
  // At 16 kHz mono with 2 bytes a sample (the /32 per millisecond below assumes the same), a
  // second is 32000 bytes, so the 6 s limit is 6 × 32000 = 192000 bytes of data.
  EXPECT_EQ(upload["wav"]["sample_rate"], 16000);
  EXPECT_EQ(upload["wav"]["channels"], 1);
  // Ended by the quiet after the words, not by the 6 s limit.
  EXPECT_LT(upload["wav"]["data_size"].get<int>(), 192000);
}

TEST_F(SelectCommand, ThePhraseSpokenChoosesTheCommandAsWholeWords) {
  struct Case {
    const char* said;
    const char* action;
    const char* language;  // the translation's, or null
  };
  const Case cases[] = {
      {"summarize this information", "summarize", nullptr},
      {"expand the list", "expand", nullptr},
      {"listen", "clean", nullptr},  // no command in it: the default
      {"translate to german", "translate", "German"},
  };
  std::vector<std::string> phrases;
  for (const Case& c : cases) phrases.push_back(c.said);
  // Every case's phrase is registered once, before the loop, because the recogniser chooses what
  // it hears from this list. Each case then clears both event logs, so index 0 is that case's
  // outcome.
  expect_phrases(phrases);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    forget_events();
    forget_select_events();
    auto editor = editor_showing("um the build is green. tests pass. ship it. then rest");
    microphone().play(spoken(c.said));
    press();
    ASSERT_TRUE(wait_for_outcome());
    // On failure the streamed count shows whether the select command ended the run itself instead
    // of handing over a command.
    ASSERT_EQ(payloads("ACTION_COMPLETE").size(), 1u) << select_payloads("ACTION_COMPLETE").size();
    EXPECT_EQ(payloads("ACTION_COMPLETE")[0]["action"], c.action);
    EXPECT_EQ(payloads("ACTION_COMPLETE")[0]["success"], true);
    const json asked = backend_.command_answers().back();
    EXPECT_EQ(asked["command"], c.action);
    if (c.language != nullptr) {
      EXPECT_EQ(asked["target_language"], c.language);
      // Translate puts the target language in brackets in front and leaves the rest, filler word
      // included, as it was.
      EXPECT_EQ(editor.text(), std::string("[") + c.language + "] um the build is green. tests pass. ship it. then rest");
    } else {
      // The run tests cover each command's exact output; here only a changed selection is
      // required.
      EXPECT_NE(editor.text(), "um the build is green. tests pass. ship it. then rest");
    }
  }
}

TEST_F(SelectCommand, AnUnknownPhraseRunsTheConfiguredDefault) {
  expect_phrases({"hello there"});
  struct Case {
    const char* setting;  // null: not set
    const char* action;
  };
  // Settings persist across iterations, so the unset case must run first: clean is the default
  // while behavior.select_command.defaultCommand has never been set, and shorten once it has.
  for (const Case& c : {Case{nullptr, "clean"}, Case{"shorten", "shorten"}}) {
    SCOPED_TRACE(c.action);
    forget_events();
    if (c.setting != nullptr) settings_.set("behavior.select_command.defaultCommand", c.setting);
    editor_showing("it is really very done");
    microphone().play(spoken("hello there"));
    press();
    ASSERT_TRUE(wait_for_outcome());
    EXPECT_EQ(payloads("ACTION_COMPLETE")[0]["action"], c.action);
  }
}

TEST_F(SelectCommand, NoStorageSendsTheNoStoreHeaderAndAnExpiredTokenIsRenewedOnce) {
  settings_.set("privacy.noStorage", true);
  expect_phrases({"summarize this"});
  // The first upload is refused with 401. After the session is renewed the second upload passes,
  // so two uploads arrive, both marked no-store, the second under a new bearer token.
  ASSERT_TRUE(backend_.script("POST", ondrix::test::AccountsPeer::kTranscribePath,
                              json::array({{{"status", 401}, {"body", "{\"error\": \"unauthorized\"}"}},
                                           {{"pass", true}}})));
  auto editor = editor_showing(kArticle);
  microphone().play(spoken("summarize this"));
  press();
  ASSERT_TRUE(wait_for_outcome());
  EXPECT_EQ(editor.text(), kSummary);
  const json uploads = backend_.transcriptions();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["no_store"], "1");
  EXPECT_EQ(uploads[1]["no_store"], "1");
  EXPECT_EQ(uploads[0]["authorization"], "Bearer " + token_);
  EXPECT_NE(uploads[1]["authorization"], uploads[0]["authorization"]);
}

TEST_F(SelectCommand, ASecondPressEndsTheRecordingAtOnce) {
  // In real time, so that the quiet after the words lasts as long as it
  // sounds: the press comes long before 1.5 s of it.
  microphone().set_pace(MicrophoneDevice::Pace::real_time);
  expect_phrases({"summarize this"});
  auto editor = editor_showing(kArticle);
  // With 0 ms of quiet no scripted silence follows the words; the second press comes as soon as
  // the clip has played.
  const MicrophoneSource said = spoken("summarize this", 0ms);
  microphone().play(said);
  press();
  ASSERT_TRUE(microphone().wait_until_played(10s));
  press();
  ASSERT_TRUE(wait_for_outcome());
  EXPECT_EQ(editor.text(), kSummary);
  const json uploads = backend_.transcriptions();
  ASSERT_EQ(uploads.size(), 1u);
  // That is 32 bytes per millisecond (16000 samples × 2 bytes / 1000); for example, 64000 bytes of
  // data are 2000 ms heard.
  const auto heard_ms = uploads[0]["wav"]["data_size"].get<int>() / 32;
  const auto said_ms = std::chrono::duration_cast<std::chrono::milliseconds>(said.duration()).count();
  // The second press, not a wait for silence, must have ended the recording: it may run at most a
  // second past the clip.
  EXPECT_LT(heard_ms, said_ms + 1000);
}

TEST_F(SelectCommand, ATooShortRecordingIsNoSpeechAndUploadsNothing) {
  // In real time the quiet room gives 200 ms of audio only after 200 ms;
  // the second press comes well before.
  microphone().set_pace(MicrophoneDevice::Pace::real_time);
  editor_showing(kArticle);
  ondrix::test::CapturedOutput log;
  // Two presses back to back on the main thread stop the recording before the room has delivered
  // enough audio, so it ends as too short and nothing is uploaded.
  press();
  press();
  // The outcome, then the overlay's error.
  ASSERT_TRUE(run_main_until([&] { return select_states().size() == 4; }));
  const json done = select_payloads("ACTION_COMPLETE")[0];
  EXPECT_EQ(done["action"], "select_command");
  EXPECT_EQ(done["message"], "No speech heard");
  EXPECT_EQ(done["reason_code"], "empty_transcript");
  EXPECT_EQ(select_states(), (Names{"initializing", "recording", "processing", "error"}));
  // For the same failure, the overlay's label is worded differently from the outcome's message.
  EXPECT_EQ(select_payloads("OVERLAY_STATE").back()["error_label"], "No speech detected");
  EXPECT_TRUE(backend_.transcriptions().empty());
  const std::string lines = log.stop();
  EXPECT_NE(lines.find("[SelectCommand] hotkey pressed again -> stop early"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[SelectCommand] audio too short ("), std::string::npos) << lines;
}

TEST_F(SelectCommand, RunsThatEndBeforeTheMicrophoneOrWithoutAThreadLeaveItClosed) {
  struct Case {
    const char* name;
    std::function<void(zunt::mac::SelectCommandFeature&)> arrange;
    const char* message;
    const char* reason;
  };
  const Case cases[] = {
      {"nothing selected", [](zunt::mac::SelectCommandFeature&) { editor_showing(""); }, "Select text first", "selection_missing"},
      {"microphone not authorised",
       [](zunt::mac::SelectCommandFeature&) {
         editor_showing(kArticle);
         microphone().set_authorization(os::microphone::Authorization::denied);
       },
       "Microphone unavailable", "mic_unavailable"},
      {"no input device",
       [](zunt::mac::SelectCommandFeature&) {
         editor_showing(kArticle);
         microphone().set_input_device_present(false);
       },
       "Microphone unavailable", "mic_unavailable"},
      {"out of threads",
       [](zunt::mac::SelectCommandFeature& feature) {
         editor_showing(kArticle);
         // Replaces how the feature starts its worker thread with a starter that throws the error
         // std::thread raises when the system cannot create another thread.
         feature.set_thread_starter_for_testing([](std::function<void()>) {
           throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         });
       },
       "Command failed", "command_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // desk().reset() clears the previous case's microphone arrangements, and the pace is set again
    // after it so each arrange starts from the same microphone.
    desk().reset();
    microphone().set_pace(MicrophoneDevice::Pace::free_running);
    forget_select_events();
    c.arrange(select_);
    press();
    // These are read straight after press() without serving the main loop, so each of these runs
    // must report its outcome before start() returns.
    const auto done = select_payloads("ACTION_COMPLETE");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["action"], "select_command");
    EXPECT_EQ(done[0]["success"], false);
    EXPECT_EQ(done[0]["message"], c.message);
    EXPECT_EQ(done[0]["reason_code"], c.reason);
    EXPECT_EQ(select_states().back(), "error");
    EXPECT_FALSE(select_.is_recording());
    EXPECT_EQ(microphone().open_input_count(), 0u);
    // The real thread starter is restored after each case, so later cases and tests start real
    // threads.
    select_.set_thread_starter_for_testing(nullptr);
  }
  // None of the four runs got as far as an upload.
  EXPECT_TRUE(backend_.transcriptions().empty());
}

}  // namespace
