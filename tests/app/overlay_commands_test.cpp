// The overlay's command buttons and the quick-summary hotkey on a started,
// signed-in controller, against the commands stand-in: a rewrite of the
// selection in another application, its undo, and a spoken summary.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/synthesis_stand_in.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;

constexpr const char* kDraft = "thanks for the update team";
constexpr const char* kRewritten = "Thanks for the update team.";

class OverlayCommands : public ondrix::test::SignedInControllerTest {
 protected:
  void start_with_commands() {
    start_signed_in(true, {{"backend", {{"commandsUrl", peer().base_url()}}}, {"hotkeys", {{"quick_summarize", "F7"}}}});
  }
  static os::virtual_desktop::RunningApp editor_showing(const std::string& text) {
    auto app = desk().applications().launch({.name = "TextEdit", .bundle_id = "com.apple.TextEdit"});
    desk().applications().bring_to_front(app);
    app.focus_text_field(text, {0, text.size()});
    return app;
  }
  void select_command(const std::string& command) {
    overlay_page().send({{"type", "OVERLAY_COMMAND_SELECT"}, {"payload", {{"command", command}}}});
  }
  std::vector<std::string> overlay_states() const {
    std::vector<std::string> states;
    for (const json& payload : overlay_page().payloads("OVERLAY_STATE")) states.push_back(payload["state"]);
    return states;
  }
};

TEST_F(OverlayCommands, RewriteReplacesTheSelectionAndUndoPutsItBack) {
  start_with_commands();
  auto editor = editor_showing(kDraft);
  select_command("rewrite");
  ASSERT_TRUE(run_until([&] { return overlay_states().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(editor.text(), kRewritten);
  EXPECT_EQ(controller().last_command, "rewrite");
  EXPECT_FALSE(overlay_page().received("OVERLAY_EDITABILITY").empty());
  EXPECT_EQ(overlay_states(), (std::vector<std::string>{"processing", "success"}));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_SHOW_UNDO").size(), 1u);
  // The overlay and the settings page must get the same ACTION_COMPLETE payloads, so an outcome is
  // not told to only one of them.
  EXPECT_EQ(overlay_page().payloads("ACTION_COMPLETE"), settings_page().payloads("ACTION_COMPLETE"));
  EXPECT_EQ(settings_page().payloads("ACTION_COMPLETE")[0]["success"], true);
  // The completion report to the peer travels apart from the page messages, so it is waited for on
  // its own before its body, a JSON text, is parsed.
  ASSERT_TRUE(peer().wait_for_requests(1, ondrix::test::AccountsPeer::kCommandCompletePath));
  const json report = json::parse(
      peer().requests(ondrix::test::AccountsPeer::kCommandCompletePath)[0]["body"].get<std::string>());
  EXPECT_EQ(report["command_name"], "rewrite");

  // After mark, both pages count messages from here on, so ACTION_COMPLETE at index 0 below is the
  // undo's outcome and not the rewrite's.
  mark();
  select_command("undo");
  ASSERT_TRUE(run_until([&] { return editor.text() == kDraft; }));
  EXPECT_EQ(settings_page().payloads("ACTION_COMPLETE").at(0)["message"], "Reverted");
}

TEST_F(OverlayCommands, TheQuickSummaryHotkeyOverASelectionSpeaksTheSummary) {
  ondrix::test::SynthesisStandIn synthesis;
  ASSERT_TRUE(synthesis.ok());
  ::setenv("TTS_SERVICE_URL", peer().base_url().c_str(), 1);
  start_with_commands();
  editor_showing("The build is green. Tests pass. Ship it today. Then rest.");
  keyboard().tap("F7");
  // The summary's outcome, then the speech's own.
  ASSERT_TRUE(run_until([&] { return settings_page().received("ACTION_COMPLETE").size() == 2; },
                        std::chrono::seconds(15)));
  ::unsetenv("TTS_SERVICE_URL");
  const auto outcomes = settings_page().payloads("ACTION_COMPLETE");
  EXPECT_EQ(outcomes[0]["message"], "Summarized");
  EXPECT_EQ(outcomes[1]["action"], "tts");
  EXPECT_EQ(outcomes[1]["success"], true) << outcomes[1];
  const json calls = synthesis.peer().calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string spoken = calls[0]["text"];
  // rfind at position 0 is a prefix test: the spoken summary must start with the selection's first
  // sentence.
  EXPECT_EQ(spoken.rfind("The build is green.", 0), 0u) << spoken;
  EXPECT_GT(desk().sound_output().bytes_played(), 0u);
}

TEST_F(OverlayCommands, TheSpeakHotkeyOverASelectionReadsItAloud) {
  ondrix::test::SynthesisStandIn synthesis;
  ASSERT_TRUE(synthesis.ok());
  ::setenv("TTS_SERVICE_URL", peer().base_url().c_str(), 1);
  // No commands URL here, and only the speak hotkey F6 is bound.
  start_signed_in(true, {{"hotkeys", {{"speak", "F6"}}}});
  editor_showing("Read this aloud, please.");
  keyboard().tap("F6");
  // The result is kept rather than asserted at once, so that TTS_SERVICE_URL is unset even when
  // the wait fails.
  const bool completed = wait_for_both("ACTION_COMPLETE", 1, std::chrono::seconds(15));
  ::unsetenv("TTS_SERVICE_URL");
  ASSERT_TRUE(completed);

  const json outcome = settings_page().payloads("ACTION_COMPLETE")[0];
  EXPECT_EQ(outcome["action"], "tts");
  EXPECT_EQ(outcome["success"], true) << outcome;
  EXPECT_GT(outcome["total_ms"].get<int>(), 0);
  EXPECT_EQ(overlay_page().payloads("ACTION_COMPLETE"), settings_page().payloads("ACTION_COMPLETE"));
  const auto states = overlay_states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "processing");
  EXPECT_EQ(states.back(), "success");
  std::vector<bool> active;
  for (const json& payload : overlay_page().payloads("OVERLAY_TTS_ACTIVE")) active.push_back(payload["active"]);
  // The overlay is told speech is active exactly once and inactive exactly once, in that order.
  EXPECT_EQ(active, (std::vector<bool>{true, false}));

  const json calls = synthesis.peer().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["text"], "Read this aloud, please.");
  const auto sessions = desk().sound_output().sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The one playback session must use a sample rate of 48000.
  EXPECT_EQ(sessions[0].format.sample_rate, 48000.0);
  EXPECT_GT(desk().sound_output().bytes_played(), 0u);

  // Only after stop_controller has joined that thread is the single /v1/tts/complete report
  // certain to be counted.
  stop_controller();  // joins the usage report's thread
  const auto reports = peer().requests("/v1/tts/complete");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0]["body"].get<std::string>())["status"], "success");
}

}  // namespace
