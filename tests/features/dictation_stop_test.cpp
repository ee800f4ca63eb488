// The end of a dictation against the stand-ins: the recognised text pasted
// into the application in front, what the views are told and in which
// order, a slip of the finger, a new dictation while an older one is still
// being placed, each fault of the services, the safety timeout, and which
// recordings outlive their dictation.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/captured_output.h"
#include "tests/features/dictation_stop_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ondrix::test::RealtimeSttPeer;

constexpr const char* kTokenPath = "/v1/eleven/token";

class DictationStopTest : public ondrix::test::DictationStopTest {
 protected:
  // How long the phrase sounds, as the stand-in hears it.
  static int64_t spoken_ms(const std::string& phrase) {
    return static_cast<int64_t>(ondrix::test::spoken_pcm(phrase).size() / 32);
  }
  // What the backend has received once the upload queue has sent all it
  // holds.
  json sent_reports(zunt::mac::VoiceToTextFeature& dictation) {
    EXPECT_TRUE(dictation.upload_queue_for_testing().wait_until_empty(10s));
    return backend.reports();
  }
  // The text of the newest history entry; empty without one.
  std::string newest_history_text() {
    const auto history = feature().get_history();
    return history.empty() ? std::string() : history.front().full_text;
  }
};

TEST_F(DictationStopTest, HeldPhraseIsPastedIntoTheFrontApplicationAndTheClipboardComesBack) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));
  ASSERT_TRUE(serve_until_results(1));

  EXPECT_EQ(editor.text(), "Dear team, the build is green.");
  EXPECT_TRUE(serve_until(clipboard_restored)) << pasteboard_text();
  EXPECT_EQ(messages().recording_states(),
            (std::vector<std::string>{"initializing", "recording", "processing", "success", "idle"}));
  EXPECT_EQ(messages().all().back()["type"], "ACTION_COMPLETE") << "the result comes after \"idle\"";
  const json result = results()[0];
  EXPECT_EQ(result["action"], "voice_to_text");
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["message"], "Completed");
  EXPECT_EQ(result["reason_code"], "ok");
  ASSERT_TRUE(result["latency_ms"].is_number_integer());
  ASSERT_TRUE(result["total_ms"].is_number_integer());
  EXPECT_GE(result["latency_ms"].get<int64_t>(), 0);
  // The rest of the total is how long the key was held.
  EXPECT_GE(result["total_ms"].get<int64_t>() - result["latency_ms"].get<int64_t>(), spoken_ms("the build is green"));

  EXPECT_EQ(newest_history_text(), "the build is green.");
  const json reports = sent_reports(dictation);
  ASSERT_EQ(reports.size(), 1u) << "the recording goes on to the upload";
  EXPECT_EQ(reports[0]["audio"]["wav"]["valid"], true) << reports[0].dump();
  EXPECT_TRUE(recordings().empty()) << "and is gone once reported";
  ASSERT_EQ(realtime.sockets().size(), 1u);
  EXPECT_EQ(realtime.sockets()[0]["open"], true) << "kept for the next dictation";
}

TEST_F(DictationStopTest, SlipOfTheFingerIsNotTranscribedAndTheNextDictationKeepsTheSession) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  // A first dictation opens the session.
  ASSERT_TRUE(hold_while_playing(dictation, spoken("send the report tomorrow")));
  ASSERT_TRUE(serve_until_results(1));
  const std::string first = editor.text();
  messages().clear();

  ondrix::test::CapturedOutput captured;
  microphone().play(spoken("the build is green"));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(dictation.start());
  // The user's finger rests on the key for a quarter of a second.
  std::this_thread::sleep_until(pressed + 250ms);
  ASSERT_TRUE(dictation.stop());
  const std::string log = captured.stop();
  EXPECT_EQ(messages().recording_states(), (std::vector<std::string>{"initializing", "recording", "processing", "idle"}));
  EXPECT_NE(log.find("[VoiceToText] Hold too short for final commit ("), std::string::npos) << log;
  finish_background_work();
  serve_until([] { return !loop().has_ready_work_for_testing(); });
  EXPECT_TRUE(results().empty());
  EXPECT_TRUE(overlay_errors().empty());
  EXPECT_EQ(editor.text(), first);
  EXPECT_EQ(sent_reports(dictation).size(), 1u) << "only the first dictation is reported";
  EXPECT_TRUE(recordings().empty());

  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));
  ASSERT_TRUE(serve_until_results(1));
  EXPECT_EQ(results()[0]["reason_code"], "ok");
  EXPECT_EQ(editor.text(), first + "the build is green.");
  EXPECT_EQ(realtime.handshakes().size(), 1u) << "all three dictations on one socket";
  EXPECT_EQ(realtime.sockets().size(), 1u);
}

TEST_F(DictationStopTest, StartWhileTheOlderTextIsBeingPlacedDropsItsResultButNotItsRecording) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto chat = desk().applications().launch({.name = "Slack"});
  chat.focus_text_field("", {0, 0});
  auto& dictation = make_streaming_feature();
  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));

  // The stop worker has the text and waits for the main thread to place it;
  // there the user has already switched to the chat and pressed the key.
  std::size_t before_new_start = 0;
  bool restarted = false;
  loop().post([&] {
    ASSERT_TRUE(loop().wait_for_waiting_sync_calls_for_testing(1, kBound));
    desk().applications().bring_to_front(chat);
    microphone().play(MicrophoneSource::silence(60s));
    before_new_start = messages().all().size();
    restarted = dictation.start();
  });
  ASSERT_TRUE(serve_until([&] { return pasteboard_text() == "the build is green."; }));
  ASSERT_TRUE(restarted);
  finish_background_work();
  serve_until([] { return !loop().has_ready_work_for_testing(); });

  EXPECT_EQ(editor.text(), kEditorText);
  EXPECT_EQ(chat.text(), "") << "the older text is not pasted into the newer recording's application";
  EXPECT_EQ(pasteboard_text(), "the build is green.") << "left where the user can still paste it";
  EXPECT_EQ(newest_history_text(), "the build is green.");
  const auto all = messages().all();
  std::vector<std::string> since;
  for (std::size_t i = before_new_start; i < all.size(); ++i) {
    if (all[i]["type"] == "RECORDING_STATE") since.push_back(all[i]["payload"]["state"]);
    EXPECT_NE(all[i]["type"], "ACTION_COMPLETE") << all[i].dump();
  }
  EXPECT_EQ(since, (std::vector<std::string>{"initializing", "recording"}));
  EXPECT_TRUE(dictation.is_recording());

  // The older recording went on to the upload with its own audio.
  const json reports = sent_reports(dictation);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["fields"]["transcript"], "the build is green.");
  EXPECT_GE(reports[0]["audio"]["wav"]["data_size"].get<int64_t>() / 32, spoken_ms("the build is green"));
}

// Each single fault of the services: how the dictation ends, and where what
// was recognised went.
TEST_F(DictationStopTest, EachFaultOfTheServicesEndsTheDictationWithItsCauseAndKeepsTheWords) {
  struct Case {
    const char* name;
    // Before the feature is made, so that the token prefetch meets it too.
    std::function<bool()> script;
    // While the phrase is being spoken.
    std::function<void()> meanwhile;
    const char* error;       // the overlay's error code
    const char* reason;      // ACTION_COMPLETE's reason_code; null when the start itself ended
    const char* error_code;  // a piece of ACTION_COMPLETE's error_code
    bool recognised;         // words were recognised before the fault
  };
  const auto after_first_words = [this] {
    ASSERT_TRUE(messages().wait_for([](const std::vector<json>& all) {
      for (const auto& m : all) {
        if (m["type"] == "OVERLAY_TRANSCRIPT" && !m["payload"].value("text", "").empty()) return true;
      }
      return false;
    }));
  };
  const std::vector<Case> cases = {
      {"token refused", [this] { return backend.script("POST", kTokenPath, {{"status", 403}}); },
       [this] { ASSERT_TRUE(messages().wait_for_state("idle")); }, "token_fetch_failed", nullptr, "", false},
      {"socket refused",
       [this] { return realtime.script("GET", RealtimeSttPeer::kStreamPath, {{"status", 403}}); },
       nullptr, "session_init_failed", "stream_failed", "403", false},
      {"dropped mid-stream", nullptr,
       [&] {
         after_first_words();
         ASSERT_TRUE(realtime.push(json::array({{{"drop", true}}})));
       },
       "transcription_failed", "stream_failed", "connection", true},
      {"commit never answered",
       [this] { return realtime.script_commits(json::array({{{"skip", true}}})); },
       after_first_words, "transcription_failed", "stream_failed", "commit_timeout", true},
      {"commit throttled",
       [this] { return realtime.script_commits(json::array({{{"throttle", true}}})); },
       after_first_words, "transcription_failed", "stream_failed", "commit_throttled", true},
      {"stalled backend",
       [this] { return backend.script("POST", kTokenPath, {{"stall", "before_headers"}}); },
       nullptr, "session_init_failed", "stream_failed", "token_fetch_timeout", false},
  };
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto chat = desk().applications().launch({.name = "Slack"});
  chat.focus_text_field("", {0, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(realtime.reset());
    ASSERT_TRUE(realtime.set_phrases(kPhrases));
    ASSERT_TRUE(backend.reset());
    if (c.script) {
      ASSERT_TRUE(c.script());
    }
    editor.focus_text_field(kEditorText, {kEditorText.size(), 0});
    desk().pasteboard().copy_items(kUserClipboard);
    messages().clear();
    auto& dictation = make_streaming_feature();
    const std::size_t history_before = dictation.get_history().size();

    const bool stopped = hold_while_playing(dictation, spoken("the build is green"), c.meanwhile);
    if (c.reason == nullptr) {
      EXPECT_FALSE(stopped) << "the start had ended by itself";
      EXPECT_EQ(messages().recording_states(),
                (std::vector<std::string>{"initializing", "recording", "error", "idle"}));
    } else {
      ASSERT_TRUE(stopped);
      ASSERT_TRUE(serve_until_results(1));
      const json result = results()[0];
      EXPECT_EQ(result["success"], false);
      EXPECT_EQ(result["reason_code"], c.reason);
      EXPECT_EQ(result["partial"], c.recognised);
      EXPECT_NE(result.value("error_code", "").find(c.error_code), std::string::npos) << result.dump();
      EXPECT_EQ(messages().recording_states(),
                (std::vector<std::string>{"initializing", "recording", "processing", "error", "idle"}));
    }
    EXPECT_EQ(overlay_errors(), std::vector<std::string>{error_label(c.error)});
    serve_until([] { return !loop().has_ready_work_for_testing(); });
    EXPECT_EQ(editor.text(), kEditorText) << "nothing pasted";
    EXPECT_EQ(chat.text(), "");
    EXPECT_EQ(dictation.get_history().size(), history_before + (c.recognised ? 1 : 0));
    if (c.recognised) {
      EXPECT_FALSE(newest_history_text().empty());
      EXPECT_EQ(pasteboard_text(), newest_history_text()) << "the words wait on the pasteboard";
    } else {
      EXPECT_TRUE(clipboard_restored());
    }
    // A socket that carried the failed dictation is not kept for the next.
    if (!realtime.sockets().empty()) {
      const json closed = realtime.wait_closed();
      EXPECT_FALSE(closed.is_null());
    }
    ASSERT_TRUE(backend.release_stalls());
  }
}

TEST_F(DictationStopTest, SafetyTimeoutEndsOnlyItsOwnStop) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  dictation.set_safety_timeout_for_testing(3s);
  ondrix::test::CapturedOutput captured;
  // A slip of the finger: that stop is over at once. The next one is still
  // waiting for its final text when the slip's timeout would fire.
  microphone().play(MicrophoneSource::silence(1s));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(dictation.stop());
  ASSERT_TRUE(realtime.script_commits(json::array({{{"delay_ms", 1000}}})));
  messages().clear();
  // About two seconds of speech: the slip's timeout falls inside this stop.
  ASSERT_TRUE(hold_while_playing(dictation, spoken("dear team, the build is green")));
  ASSERT_TRUE(serve_until_results(1));
  const std::string log = captured.stop();
  EXPECT_EQ(log.find("Safety timeout fired"), std::string::npos) << log;
  EXPECT_EQ(messages().recording_states(),
            (std::vector<std::string>{"initializing", "recording", "processing", "success", "idle"}));
  EXPECT_EQ(editor.text(), "Dear team, Dear team, the build is green.");
}

TEST_F(DictationStopTest, DictationEndedByTheSafetyTimeoutIsNeverPastedButKept) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  dictation.set_safety_timeout_for_testing(300ms);
  ASSERT_TRUE(realtime.script_commits(json::array({{{"delay_ms", 1500}}})));
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));
  ASSERT_TRUE(serve_until([&] { return pasteboard_text() == "the build is green."; }));
  finish_background_work();
  serve_until([] { return !loop().has_ready_work_for_testing(); });
  const std::string log = captured.stop();

  EXPECT_NE(log.find("[VoiceToText] Safety timeout fired after 0s, forcing idle"), std::string::npos) << log;
  EXPECT_EQ(messages().recording_states(), (std::vector<std::string>{"initializing", "recording", "processing", "idle"}));
  EXPECT_TRUE(results().empty()) << "the views were told it was over";
  EXPECT_EQ(editor.text(), kEditorText) << "never pasted into whatever is in front by now";
  EXPECT_EQ(newest_history_text(), "the build is green.");
}

TEST_F(DictationStopTest, QuittingRightAfterADictationDoesNotWaitForTheSafetyTimeout) {
  launch_in_front("TextEdit", kEditorText);
  auto& dictation = make_streaming_feature();
  // The final text is still on its way when the application quits.
  ASSERT_TRUE(realtime.script_commits(json::array({{{"delay_ms", 500}}})));
  ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));
  auto quit = std::async(std::launch::async, [&] { destroy_feature(); });
  // Far below the 15 s of the timeout, far above the stop's own bounds.
  EXPECT_EQ(quit.wait_for(10s), std::future_status::ready);
}

// The WAV recording of a dictation survives only when it is handed on for
// the upload: never for one that is dropped or must not be stored.
TEST_F(DictationStopTest, RecordingsThatAreNotHandedOnAreNotLeftBehind) {
  struct Case {
    const char* name;
    json settings;
    json commits;  // scripted answers of the final commit
    std::chrono::milliseconds hold;  // 0: while the phrase plays
    const char* reason;              // ACTION_COMPLETE's reason_code; null for none
  };
  const std::vector<Case> cases = {
      {"nothing recognised", json::object(), json::array({{{"text", ""}}}), 0ms, "transcription_failed"},
      {"too short", json::object(), json::array(), 250ms, nullptr},
      {"application paused", {{"runtime", {{"paused", true}}}}, json::array(), 0ms, "paused"},
      {"nothing may be stored", {{"privacy", {{"noStorage", true}}}}, json::array(), 0ms, "ok"},
  };
  launch_in_front("TextEdit", kEditorText);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(realtime.script_commits(c.commits));
    messages().clear();
    auto& dictation = make_streaming_feature(c.settings);
    if (c.hold > 0ms) {
      microphone().play(spoken("the build is green"));
      const auto pressed = std::chrono::steady_clock::now();
      ASSERT_TRUE(dictation.start());
      std::this_thread::sleep_until(pressed + c.hold);
      ASSERT_TRUE(dictation.stop());
    } else {
      ASSERT_TRUE(hold_while_playing(dictation, spoken("the build is green")));
    }
    if (c.reason != nullptr) {
      ASSERT_TRUE(serve_until_results(1));
      EXPECT_EQ(results()[0]["reason_code"], c.reason);
    }
    finish_background_work();
    EXPECT_TRUE(recordings().empty()) << recordings().size();
  }
}

}  // namespace
