// A smart command on the user's selection, end to end on the virtual
// desktop against the commands stand-in: the result in place of an
// editable selection (with its undo) or on the pasteboard, the events the
// views see, the usage report, and the failures that leave the text alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/commands/undo_state.h"
#include "os/virtual/application_list.h"
#include "tests/features/command_execute_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using ondrix::test::kCommandStandInModel;
using Names = std::vector<std::string>;

constexpr const char* kDraft = "thanks for the update team";
constexpr const char* kRewritten = "Thanks for the update team.";

class SmartCommandExecute : public ondrix::test::CommandExecuteTest {};

TEST_F(SmartCommandExecute, RewriteReplacesTheEditableSelectionOffersUndoAndReportsUsage) {
  auto editor = editor_showing(kDraft);
  // The padded, capitalised name still runs rewrite, and the undo offer's label shows it as
  // "Rewrite".
  execute("  Rewrite ");
  EXPECT_EQ(editor.text(), kRewritten);
  EXPECT_EQ(event_names(), (Names{"OVERLAY_STATE:processing", "OVERLAY_SHOW_UNDO", "ACTION_COMPLETE",
                                  "OVERLAY_STATE:success"}));
  EXPECT_EQ(payloads("OVERLAY_SHOW_UNDO")[0], (json{{"timeout_ms", 10000}, {"action_label", "Rewrite"}}));
  const json done = payloads("ACTION_COMPLETE")[0];
  EXPECT_EQ(done["action"], "rewrite");
  EXPECT_EQ(done["message"], "Completed");
  EXPECT_EQ(done["reason_code"], "ok");
  EXPECT_EQ(done["total_ms"], done["latency_ms"]);

  // The model heard where the text came from.
  const json answer = backend_.command_answers().back();
  EXPECT_EQ(answer["app_name"], "textedit");

  const json report = usage_reports(1)[0];
  EXPECT_EQ(report["command_name"], "rewrite");
  EXPECT_EQ(report["status"], "success");
  EXPECT_EQ(report["provider"], "cerebras");
  EXPECT_EQ(report["model_id"], kCommandStandInModel);
  EXPECT_EQ(report["words_used"], 5);
  EXPECT_EQ(report["tokens_used"], 105);
  EXPECT_FALSE(report.contains("error"));

  forget_events();
  // The undo reaches the editor through the main loop, hence the wait for kDraft to show again.
  undo();
  EXPECT_TRUE(ondrix::test::run_main_until([&] { return editor.text() == kDraft; }));
  EXPECT_EQ(event_names(), (Names{"ACTION_COMPLETE", "OVERLAY_STATE:success"}));
  EXPECT_EQ(payloads("ACTION_COMPLETE")[0]["message"], "Reverted");
  // One undo per replacement.
  forget_events();
  undo();
  EXPECT_EQ(payloads("ACTION_COMPLETE")[0]["message"], "Nothing to undo");
}

TEST_F(SmartCommandExecute, UndoIsRefusedOnceExpiredOrAfterAnAppSwitch) {
  struct Case {
    const char* name;
    std::function<void(zunt::mac::SmartCommandsFeature&)> meanwhile;
    const char* message;
  };
  const Case cases[] = {
      {"expired", [](zunt::mac::SmartCommandsFeature& f) { f.set_undo_window(0ns); }, "Undo expired"},
      {"another application in front",
       [](zunt::mac::SmartCommandsFeature&) { editor_showing("other text", "com.apple.Notes", "Notes"); },
       "Undo unavailable after app switch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is set back to 10 s on each iteration, because the expired case shrinks it to
    // zero and the app-switch case needs a fresh undo.
    feature_.set_undo_window(10s);
    auto editor = editor_showing(kDraft);
    execute("rewrite");
    ASSERT_EQ(editor.text(), kRewritten);
    c.meanwhile(feature_);
    forget_events();
    undo();
    // A short run of the main loop gives a wrongly accepted undo time to reach the editor before
    // the text is checked.
    ondrix::test::run_main_for(100ms);
    EXPECT_EQ(editor.text(), kRewritten);
    const json refusal = payloads("ACTION_COMPLETE").at(0);
    EXPECT_EQ(refusal["message"], c.message);
    EXPECT_EQ(refusal["reason_code"], "undo_empty");
    EXPECT_EQ(refusal["action"], "undo");
    // The refusal used the undo up.
    forget_events();
    undo();
    EXPECT_EQ(payloads("ACTION_COMPLETE").at(0)["message"], "Nothing to undo");
  }
}

TEST_F(SmartCommandExecute, AnApplicationWithoutBundleIdentifierStillUndoes) {
  // The empty bundle identifier is stored with the undo; the UndoState cases below show that a
  // missing identifier on either side does not count as an app switch.
  auto editor = editor_showing(kDraft, "");
  execute("rewrite");
  ASSERT_EQ(editor.text(), kRewritten);
  undo();
  EXPECT_TRUE(ondrix::test::run_main_until([&] { return editor.text() == kDraft; }));
}

TEST_F(SmartCommandExecute, ANonEditableSelectionLeavesTheResultOnThePasteboardAndDropsTheUndo) {
  auto editor = editor_showing(kDraft);
  execute("rewrite");
  ASSERT_EQ(editor.text(), kRewritten);

  auto reader = desk().applications().launch({.name = "Preview", .bundle_id = "com.apple.Preview"});
  desk().applications().bring_to_front(reader);
  os::virtual_desktop::ElementSpec label;
  label.role = "AXStaticText";
  label.value = kDraft;
  // Selects all 26 characters of kDraft in a label that cannot be edited, in Preview, which is now
  // in front.
  label.selection = os::accessibility::TextRange{0, 26};
  label.editable = false;
  reader.focus(label);
  forget_events();
  // The result cannot replace the label's text, so it goes to the pasteboard and no undo is
  // offered. The undo stored by the first rewrite is dropped as well, so the later undo finds
  // nothing.
  execute("rewrite");
  EXPECT_EQ(desk().pasteboard().text(), std::optional<std::string>(kRewritten));
  EXPECT_EQ(reader.text(), kDraft);
  EXPECT_EQ(event_names(), (Names{"OVERLAY_STATE:processing", "ACTION_COMPLETE", "OVERLAY_STATE:success"}));
  forget_events();
  undo();
  EXPECT_EQ(payloads("ACTION_COMPLETE").at(0)["message"], "Nothing to undo");
}

TEST_F(SmartCommandExecute, FailuresEndInTheirErrorsAndLeaveTheTextAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    json faults;
    const char* message;
    const char* reason;
    const char* error_label;
    const char* usage_error;
  };
  // "ok" has two characters, under the three a selection needs. Two 503 faults use up the run's
  // one retry of a transient failure.
  const Case cases[] = {
      {"a selection under three characters", "ok", json::array(), "Select text first", "selection_missing",
       "Select text first", "selection_missing"},
      {"the service failing", kDraft, json::array({{{"status", 503}}, {{"status", 503}}}),
       "Command proxy failed (HTTP 503)", "invalid_command_output", "Unexpected result",
       "Command proxy failed (HTTP 503)"},
      {"an answer that reads as an error", kDraft,
       json::array({{{"answer", R"({"rewritten":"Error: cannot rewrite"})"}}}), "Command failed",
       "invalid_command_output", "Unexpected result", "command_failed"},
  };
  // Every failure, the short selection included, still sends a usage report, so the expected count
  // grows by one per case.
  std::size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(backend_.script_command_faults(c.faults));
    auto editor = editor_showing(c.text);
    forget_events();
    execute("rewrite");
    EXPECT_EQ(editor.text(), c.text);
    const json done = payloads("ACTION_COMPLETE").at(0);
    EXPECT_EQ(done["success"], false);
    EXPECT_EQ(done["message"], c.message);
    EXPECT_EQ(done["reason_code"], c.reason);
    const std::vector<json> states = payloads("OVERLAY_STATE");
    EXPECT_EQ(states.back()["state"], "error");
    EXPECT_EQ(states.back()["error_label"], c.error_label);
    // No failed run offers an undo.
    EXPECT_TRUE(payloads("OVERLAY_SHOW_UNDO").empty());
    const json report = usage_reports(++reports).back();
    EXPECT_EQ(report["status"], "error");
    EXPECT_EQ(report["error"], c.usage_error);
  }
}

TEST_F(SmartCommandExecute, ALongOutputThatBeginsLikeAnErrorIsAResult) {
  // 207 characters beginning with "Error: " count as a result, where the short "Error: cannot
  // rewrite" above failed.
  const std::string answer = "Error: " + std::string(200, 'x');
  ASSERT_TRUE(backend_.script_command_faults(json::array({{{"answer", json{{"rewritten", answer}}.dump()}}})));
  auto editor = editor_showing(kDraft);
  execute("rewrite");
  EXPECT_EQ(editor.text(), answer);
}

TEST_F(SmartCommandExecute, PreviewRunsOnTheSampleAloneWithoutEventsOrUsage) {
  // A blank sample is refused before any request is sent.
  const json blank = feature_.preview_command("clean", "   ", std::nullopt);
  EXPECT_EQ(blank["success"], false);
  EXPECT_EQ(blank["errorMessage"], "Please enter sample text first.");
  EXPECT_TRUE(proxy_requests().empty());

  // "Main_Points" maps to summarize. A preview emits no view events and sends no usage report.
  const json preview = feature_.preview_command("Main_Points", " One. Two. ", std::nullopt);
  EXPECT_EQ(preview["success"], true) << preview;
  EXPECT_EQ(backend_.command_answers().back()["command"], "summarize");
  EXPECT_TRUE(preview.contains("tokensUsed"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(backend_.requests(ondrix::test::AccountsPeer::kCommandCompletePath).empty());
}

TEST(UndoState, TheWindowHoldsToItsBoundAndAnUnknownApplicationDoesNotRefuse) {
  using features::smart_commands::UndoState;
  using Verdict = UndoState::Verdict;
  const auto at = UndoState::Clock::now();
  struct Case {
    const char* name;
    std::string stored_bundle;
    std::chrono::nanoseconds later;
    std::string front_bundle;
    Verdict verdict;
  };
  // The bound is inclusive: exactly 10 s is ready and 1 ns more has expired. An empty identifier
  // on either side gives ready even when the applications differ.
  const Case cases[] = {
      {"exactly at the bound", "a", 10s, "a", Verdict::ready},
      {"a nanosecond past it", "a", 10s + 1ns, "a", Verdict::expired},
      {"another application", "a", 1s, "b", Verdict::app_switched},
      {"front application without identifier", "a", 1s, "", Verdict::ready},
      {"stored without identifier", "", 1s, "b", Verdict::ready},
  };
  for (const Case& c : cases) {
    UndoState state;
    state.store("original", c.stored_bundle, at);
    const UndoState::Attempt attempt = state.take(at + c.later, c.front_bundle);
    EXPECT_EQ(attempt.verdict, c.verdict) << c.name;
    // Only a ready verdict hands back the stored text; any other verdict returns it empty.
    EXPECT_EQ(attempt.text, c.verdict == Verdict::ready ? "original" : "") << c.name;
    // Whatever its verdict, a take leaves nothing stored, even when asked again at the store's own
    // time.
    EXPECT_EQ(state.take(at, c.front_bundle).verdict, Verdict::nothing) << c.name;
  }
}

}  // namespace
