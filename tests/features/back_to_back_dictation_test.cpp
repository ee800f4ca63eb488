// Two dictations back to back, the second pressed while the first is still
// on its way (its final answer late, or its formatting slow): both texts
// reach the editor in the order they were spoken, both are kept in the
// history and reported, and the second recording's views never hear of the
// first. Also: a dictation is in the history file and its recording queued
// for its report before its text is pasted, so that a crash right after the
// paste loses neither.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/chat_model_commands.h"
#include "common/temp_home.h"
#include "features/voice_to_text/recording_history_file.h"
#include "features/voice_to_text/upload_queue.h"
#include "tests/features/dictation_stop_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class BackToBackDictation : public ondrix::test::DictationStopTest {
 protected:
  static constexpr const char* kFirst = "the build is green";
  static constexpr const char* kSecond = "send the report tomorrow";
  static constexpr const char* kReportPath = "/v1/transcription/complete";

  // Speaks `source` with the key held, and releases it once heard.
  static void dictate(zunt::mac::VoiceToTextFeature& dictation, MicrophoneSource source) {
    microphone().play(std::move(source));
    EXPECT_TRUE(dictation.start());
    EXPECT_TRUE(microphone().wait_until_played(kBound));
    EXPECT_TRUE(dictation.stop());
  }
};

TEST_F(BackToBackDictation, BothPhrasesArePastedInOrderKeptAndReportedWhateverTheGap) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // from the first release to the second press
    int commit_delay_ms;            // how late the recogniser answers a commit
    int formatter_delay_ms;         // 0: no formatting through the language model
  };
  const std::vector<Case> cases = {
      {"pressed while the answer is outstanding", 100ms, 300, 0},
      {"pressed as the answer arrives", 300ms, 300, 0},
      {"pressed after the first is placed", 800ms, 300, 0},
      {"pressed while the formatter works", 1200ms, 300, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages().clear();
    ASSERT_TRUE(realtime.configure({{"commit_delay_ms", c.commit_delay_ms}}));
    json settings = json::object();
    if (c.formatter_delay_ms > 0) {
      settings = {{"backend", {{"commandsUrl", backend.base_url()}}},
                  {"behavior", {{"voice_to_text", {{"style", "casual"}}}}}};
      ASSERT_TRUE(backend.script_model_faults(
          json::array({{{"delay_ms", c.formatter_delay_ms}}, {{"delay_ms", c.formatter_delay_ms}}})));
    }
    const std::size_t reports_before = backend.reports().size();
    auto editor = launch_in_front("TextEdit", kEditorText);
    auto& dictation = make_streaming_feature(settings);
    const std::size_t history_before = dictation.get_history().size();
    MicrophoneSource first_speech = spoken(kFirst);
    MicrophoneSource second_speech = spoken(kSecond);

    // The person dictates on their own thread; the main thread, as in the
    // program, places the texts meanwhile.
    std::size_t before_second = 0;
    std::atomic<bool> done{false};
    std::thread person([&] {
      dictate(dictation, first_speech);
      const auto released = std::chrono::steady_clock::now();
      // The person's own pause between the two presses.
      std::this_thread::sleep_until(released + c.gap);
      before_second = messages().all().size();
      dictate(dictation, second_speech);
      done = true;
    });
    // Served without a break until both texts are in: the main loop of the
    // program never pauses either.
    const bool finished = serve_until([&] {
      const auto states = messages().recording_states();
      return done.load() && dictation.get_history().size() == history_before + 2 && !results().empty() &&
             !states.empty() && states.back() == "idle";
    });
    person.join();
    ASSERT_TRUE(finished);
    finish_background_work();
    serve_until([] { return !loop().has_ready_work_for_testing(); });

    const auto history = feature().get_history();
    ASSERT_EQ(history.size(), history_before + 2);
    const std::string first = history[1].full_text;
    const std::string second = history[0].full_text;
    EXPECT_NE(first.find("build is green"), std::string::npos) << first;
    EXPECT_NE(second.find("report tomorrow"), std::string::npos) << second;
    EXPECT_EQ(editor.text(), kEditorText + first + second) << "both pasted, in the order spoken";
    EXPECT_TRUE(serve_until(clipboard_restored)) << pasteboard_text();
    if (c.formatter_delay_ms > 0) {
      EXPECT_EQ(backend.model_answers().size(), 2u);
    }

    // What the views heard from the second press on is the second
    // recording's alone.
    const auto all = messages().all();
    std::vector<std::string> states;
    std::size_t completions = 0;
    for (std::size_t i = before_second; i < all.size(); ++i) {
      const json& m = all[i];
      if (m["type"] == "RECORDING_STATE") states.push_back(m["payload"]["state"]);
      if (m["type"] == "ACTION_COMPLETE") {
        ++completions;
        EXPECT_EQ(m["payload"]["reason_code"], "ok");
        EXPECT_EQ(states.back(), "idle") << "the result comes after the second recording's \"idle\"";
      }
      if (m["type"] == "OVERLAY_TRANSCRIPT") {
        EXPECT_EQ(m["payload"].value("text", "").find("build"), std::string::npos) << m.dump();
      }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"initializing", "recording", "processing", "success", "idle"}));
    EXPECT_EQ(completions, 1u);

    ASSERT_TRUE(dictation.upload_queue_for_testing().wait_until_empty(10s));
    const json reports = backend.reports();
    ASSERT_EQ(reports.size(), reports_before + 2);
    EXPECT_EQ(reports[reports_before]["fields"]["transcript"], first);
    EXPECT_EQ(reports[reports_before + 1]["fields"]["transcript"], second);
    EXPECT_TRUE(recordings().empty());
    destroy_feature();
  }
}

TEST_F(BackToBackDictation, SecondPressInAnotherApplicationLeavesTheFirstTextOnThePasteboard) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  auto chat = desk().applications().launch({.name = "Slack"});
  chat.focus_text_field("", {0, 0});
  ASSERT_TRUE(realtime.configure({{"commit_delay_ms", 300}}));
  auto& dictation = make_streaming_feature();
  const std::size_t history_before = dictation.get_history().size();
  const std::size_t reports_before = backend.reports().size();
  dictate(dictation, spoken(kFirst));
  // At once, while the first answer is outstanding, the user goes on in the
  // chat with silence held.
  desk().applications().bring_to_front(chat);
  microphone().play(MicrophoneSource::silence(60s));
  ASSERT_TRUE(dictation.start());
  // The history entry is written before the text is placed: the pasteboard
  // is what shows the stop has done its output.
  const std::string first = "the build is green.";
  ASSERT_TRUE(serve_until([&] { return pasteboard_text() == first; }));
  finish_background_work();
  serve_until([] { return !loop().has_ready_work_for_testing(); });

  ASSERT_EQ(feature().get_history().size(), history_before + 1);
  EXPECT_EQ(feature().get_history()[0].full_text, first);
  EXPECT_EQ(editor.text(), kEditorText);
  EXPECT_EQ(chat.text(), "") << "never pasted into another application";
  EXPECT_EQ(pasteboard_text(), first) << "left where the user can still paste it";
  EXPECT_TRUE(dictation.is_recording());
  EXPECT_EQ(messages().recording_states(),
            (std::vector<std::string>{"initializing", "recording", "processing", "initializing", "recording"}));
  ASSERT_TRUE(dictation.upload_queue_for_testing().wait_until_empty(10s));
  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), reports_before + 1);
  EXPECT_EQ(reports[reports_before]["fields"]["transcript"], first);
  EXPECT_EQ(realtime.handshakes().size(), 2u) << "the second recording has a connection of its own";
}

// The texts the history files on disk hold, whatever their scope.
std::vector<std::string> history_texts_on_disk() {
  std::vector<std::string> texts;
  for (const auto& file : ondrix::test::files_in(zunt::mac::recording_history_folder(), ".json")) {
    for (const auto& entry : zunt::mac::read_recording_history_file(file)) texts.push_back(entry.full_text);
  }
  return texts;
}

TEST_F(BackToBackDictation, TextIsKeptAndItsReportQueuedBeforeItIsPasted) {
  auto editor = launch_in_front("TextEdit", kEditorText);
  // The report waits at the backend, so that its manifest stays.
  ASSERT_TRUE(backend.script("POST", kReportPath, json::array({{{"stall", true}}})));
  auto& dictation = make_streaming_feature();
  std::vector<std::string> history_at_paste;
  std::size_t manifests_at_paste = 0;
  bool pasted = false;
  // Runs while the stop waits for its paste to be done: what a crash right
  // after the paste would leave on disk.
  editor.on_shortcut([&](char key) {
    if (key != 'v') return;
    pasted = true;
    history_at_paste = history_texts_on_disk();
    manifests_at_paste = ondrix::test::files_in(features::stt_uploader::UploadQueue::default_folder(), ".json").size();
  });
  dictate(dictation, spoken(kFirst));
  ASSERT_TRUE(serve_until_results(1));
  ASSERT_TRUE(pasted);
  EXPECT_EQ(history_at_paste, std::vector<std::string>{"the build is green."});
  EXPECT_EQ(manifests_at_paste, 1u);
  EXPECT_EQ(editor.text(), std::string(kEditorText) + "the build is green.");
  ASSERT_TRUE(backend.release_stalls());
}

TEST_F(BackToBackDictation, RecordingIsQueuedForItsReportBeforeTheViewsHearOfSuccess) {
  launch_in_front("TextEdit", kEditorText);
  // The report waits at the backend, so that its manifest stays.
  ASSERT_TRUE(backend.script("POST", kReportPath, json::array({{{"stall", true}}})));
  auto& dictation = make_streaming_feature();
  const auto queue_folder = features::stt_uploader::UploadQueue::default_folder();
  std::atomic<int> manifests_at_success{-1};
  std::atomic<int> recordings_at_success{-1};
  dictation.set_message_callback([&](const json& message) {
    if (message.value("type", "") == "RECORDING_STATE" && message["payload"].value("state", "") == "success") {
      manifests_at_success = static_cast<int>(ondrix::test::files_in(queue_folder, ".json").size());
      recordings_at_success = static_cast<int>(recordings().size());
    }
    messages().record(message);
  });
  dictate(dictation, spoken(kFirst));
  ASSERT_TRUE(serve_until_results(1));
  EXPECT_EQ(manifests_at_success.load(), 1) << "the report is on disk when \"success\" is shown";
  EXPECT_EQ(recordings_at_success.load(), 1) << "and so is its recording";
  ASSERT_TRUE(backend.release_stalls());
}

}  // namespace
