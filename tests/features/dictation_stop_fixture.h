#pragma once
// Dictations to their end against the stand-ins, as a person makes them: a
// text editor in front with the caret after "Dear team, ", something of the
// user's own on the clipboard, the dictation key held while the microphone
// hears a phrase, and the main loop served while the text is placed.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/pasteboard_printing.h"
#include "features/shared/error_texts.h"
#include "os/main_loop.h"
#include "os/virtual/microphone_source.h"
#include "tests/features/realtime_stream_fixture.h"

namespace ondrix::test {

class DictationStopTest : public RealtimeDictationTest {
 protected:
  using RunningApp = os::virtual_desktop::RunningApp;
  using MicrophoneSource = os::virtual_desktop::MicrophoneSource;

  static constexpr std::chrono::milliseconds kBound{20000};
  static inline const std::string kEditorText = "Dear team, ";
  static inline const std::vector<os::pasteboard::Item> kUserClipboard = {
      {{"public.html", "<b>Hi</b>"}, {"public.utf8-plain-text", "Hi"}},
  };

  void SetUp() override {
    RealtimeDictationTest::SetUp();
    desk().pasteboard().copy_items(kUserClipboard);
  }

  static os::MainLoop& loop() { return os::MainLoop::instance(); }

  // Serves the main loop (where the text is placed) until `done` holds.
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    return loop().run_until(done, bound);
  }

  // An application brought to the front with a focused text field showing
  // `text`, the caret at its end.
  static RunningApp launch_in_front(const std::string& name, const std::string& text) {
    auto app = desk().applications().launch({.name = name});
    desk().applications().bring_to_front(app);
    app.focus_text_field(text, {text.size(), 0});
    return app;
  }

  // Presses the dictation key, runs `meanwhile` while `source` plays in real
  // time, and releases the key once it has been heard. What the release
  // returned (false when the recording had already ended).
  bool hold_while_playing(zunt::mac::VoiceToTextFeature& dictation, MicrophoneSource source,
                          const std::function<void()>& meanwhile = {}) {
    microphone().play(std::move(source));
    EXPECT_TRUE(dictation.start());
    if (meanwhile) meanwhile();
    // A recording that has ended by itself hears no more.
    if (dictation.is_recording()) {
      EXPECT_TRUE(microphone().wait_until_played(kBound));
    }
    return dictation.stop();
  }

  // The ACTION_COMPLETE payloads so far.
  std::vector<nlohmann::json> results() { return messages().payloads("ACTION_COMPLETE"); }
  bool serve_until_results(std::size_t count) {
    return serve_until([&] { return results().size() >= count; });
  }
  // The error labels the overlay showed, in order.
  std::vector<std::string> overlay_errors() {
    std::vector<std::string> labels;
    for (const auto& p : messages().payloads("OVERLAY_STATE")) {
      if (p.value("state", "") == "error") labels.push_back(p.value("error_label", ""));
    }
    return labels;
  }
  // The label the overlay shows for the error `code`.
  static std::string error_label(const std::string& code) { return ui::error_detail_for(code).title; }
  static bool clipboard_restored() { return desk().pasteboard().items() == kUserClipboard; }
  static std::string pasteboard_text() { return desk().pasteboard().text().value_or(""); }
};

}  // namespace ondrix::test
