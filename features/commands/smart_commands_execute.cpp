// A command on the user's selection, the result put back in its place or
// on the pasteboard, its undo, and the two other ways in: the settings
// window's trial run and the spoken summary's run.

#include <chrono>
#include <thread>

#include "desktop/selection_service.h"
#include "desktop/synthetic_shortcut.h"
#include "features/shared/feature_events.h"
#include "features/commands/command_name.h"
#include "features/commands/command_output.h"
#include "features/commands/command_usage_report.h"
#include "features/commands/front_application.h"
#include "features/commands/smart_commands_feature.h"
#include "os/keyboard.h"
#include "os/main_loop.h"
#include "os/system_log.h"
#include "postprocess/output_sanitizer.h"

namespace zunt::mac {
namespace {

using namespace features::smart_commands;
using features::action_complete_event;
using features::ActionOutcome;
using features::overlay_state_event;
using Clock = std::chrono::steady_clock;

// Passed to both capture attempts as the shortest selection that counts as captured.
constexpr std::size_t kMinSelectionChars = 3;
// A selection the application was still settling gets one more look.
constexpr auto kCaptureRetryPause = std::chrono::milliseconds(35);

// Steady-clock milliseconds since `since`, truncated by duration_cast and narrowed to 32 bits for
// the latency fields.
std::int32_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Only the first byte is upper-cased, so "translate" becomes "Translate" for the undo button's
// label.
std::string capitalised(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// Command+Z to the application in front, from the main thread. False when
// the key events could not be made or the main thread no longer serves.
bool post_undo_keystroke() {
  bool posted = false;
  // `posted` is captured by reference; the run is synchronous, so it is written before `ran` comes
  // back. Both must hold to count as undone.
  const bool ran = os::MainLoop::instance().run_on_main_sync(
      [&] { posted = synthetic_shortcut::shortcut(os::keyboard::key::z); });
  return ran && posted;
}

// All three refusals share the reason "undo_empty" and zero latencies; only the message tells them
// apart.
ActionOutcome undo_refusal(const char* message) { return {"undo", false, message, "undo_empty", 0, 0}; }

}  // namespace

void SmartCommandsFeature::report_completion(const std::string& name, const std::string& text, bool success,
                                             const std::string& error, std::int32_t latency_ms,
                                             const std::string& model, std::optional<std::int32_t> tokens) {
  report_command_usage(settings_, entitlements_, http_, {name, text, success, error, latency_ms, model, tokens});
}

// The one latency fills both latency fields of the ActionOutcome.
void SmartCommandsFeature::fail_run(const std::string& name, const std::string& text, const std::string& usage_error,
                                    const std::string& message, const std::string& reason,
                                    const std::string& overlay_code, std::int32_t latency_ms,
                                    const CommandExecutionResult& result) {
  report_completion(name, text, false, usage_error, latency_ms, result.model, result.tokens_used);
  emit(action_complete_event({name, false, message, reason, latency_ms, latency_ms}));
  emit(overlay_state_event("error", overlay_code));
}

void SmartCommandsFeature::execute_command(const std::string& raw_name,
                                           const std::optional<std::string>& target_language) {
  const std::string name = normalize_command_name(raw_name);
  const Clock::time_point started = Clock::now();

  SelectionResult selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  if (!selection.ok) {
    std::this_thread::sleep_for(kCaptureRetryPause);
    // One retry after the pause; a second failure ends the run as "selection_missing".
    selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  }
  if (!selection.ok) {
    // A default result, so the usage report carries the default model name, no token count and
    // zero latency.
    CommandExecutionResult none;
    fail_run(name, selection.text, "selection_missing", "Select text first", "selection_missing", "selection_missing",
             0, none);
    return;
  }

  const FrontmostAppInfo front = frontmost_app_info();
  const ExecutionContext context{front.name, front.window_title, "macos", selection.editable,
                                 selection.editable ? "replace" : "clipboard"};
  // Sent before run_command blocks, so the overlay shows progress for the whole exchange.
  emit(overlay_state_event("processing"));
  const CommandExecutionResult result = run_command(name, selection.text, target_language, context);
  // The trimmed output is both what gets checked and what gets delivered.
  const std::string output = trim_copy(result.output);
  const std::int32_t latency = elapsed_ms(started);

  // A successful run whose output looks like an error still fails: with an empty `error` its
  // message is "Command failed" and its reason "invalid_command_output", with overlay code
  // "bad_response".
  if (!result.success || looks_like_error_output(output)) {
    const bool bad_output = looks_like_error_output(output);
    fail_run(name, selection.text, result.error.empty() ? "command_failed" : result.error,
             result.error.empty() ? "Command failed" : result.error,
             bad_output ? "invalid_command_output" : "command_failed", bad_output ? "bad_response" : "command_failed",
             latency, result);
    return;
  }

  bool delivered = false;
  if (selection.editable) {
    // When the replacement fails, any earlier undo is left as it was.
    delivered = selection_.replace_selected_text(output);
    if (delivered) {
      // The undo keeps the original selection and the application in front now, timed after the
      // replacement, so the window counts from the paste.
      undo_.store(selection.text, current_frontmost_bundle_id(), Clock::now());
      // The 10000 ms shown here is fixed and does not follow set_undo_window.
      emit({{"type", "OVERLAY_SHOW_UNDO"}, {"payload", {{"timeout_ms", 10000}, {"action_label", capitalised(name)}}}});
    }
  } else {
    // A clipboard delivery drops any earlier undo, so an older replacement cannot be reverted
    // after a later command.
    undo_.clear();
    delivered = selection_.output_text_to_clipboard(output);
  }
  if (!delivered) {
    fail_run(name, selection.text, "output_failed", "Failed to output text", "output_failed", "output_failed", latency,
             result);
    return;
  }
  emit(action_complete_event({name, true, "Completed", "ok", latency, latency}));
  emit(overlay_state_event("success"));
  // Usage goes last, after the views have their success messages.
  report_completion(name, selection.text, true, "", latency, result.model, result.tokens_used);
}

void SmartCommandsFeature::undo_last() {
  // take checks and empties the state in one locked step, so two concurrent undos cannot both
  // restore the text.
  UndoState::Attempt attempt = undo_.take(Clock::now(), current_frontmost_bundle_id());
  switch (attempt.verdict) {
    case UndoState::Verdict::nothing:
      emit(action_complete_event(undo_refusal("Nothing to undo")));
      return;
    case UndoState::Verdict::expired:
      emit(action_complete_event(undo_refusal("Undo expired")));
      return;
    case UndoState::Verdict::app_switched:
      emit(action_complete_event(undo_refusal("Undo unavailable after app switch")));
      return;
    case UndoState::Verdict::ready:
      break;
  }
  // Command+Z first. If it cannot be posted, the original text is pasted over whatever is selected
  // now.
  bool undone = post_undo_keystroke();
  if (!undone) {
    os::system_log("[SmartCommands] Undo keystroke could not be posted; putting the text back by paste");
    undone = selection_.replace_selected_text(attempt.text);
  }
  if (undone) {
    // An undo always reports zero latency.
    emit(action_complete_event({"undo", true, "Reverted", "ok", 0, 0}));
    emit(overlay_state_event("success"));
  } else {
    emit(action_complete_event({"undo", false, "Undo failed", "undo_failed", 0, 0}));
    emit(overlay_state_event("error", "command_failed"));
  }
}

nlohmann::json SmartCommandsFeature::preview_command(const std::string& name, const std::string& text,
                                                     const std::optional<std::string>& target_language) {
  CommandExecutionResult result;
  const std::string trimmed = trim_copy(text);
  // A blank sample never reaches the service: the reply has success false, the message in
  // "errorMessage" and the default model name.
  if (trimmed.empty()) {
    result.error = "Please enter sample text first.";
  } else {
    // A fixed context with an editable selection and "replace", so the trial prompt matches an
    // in-place run.
    const ExecutionContext context{"Zunt Onboarding", "Smart Commands Preview", "macos", true, "replace"};
    result = run_command(normalize_command_name(name), trimmed, target_language, context);
  }
  nlohmann::json reply = {{"success", result.success},
                          {"outputText", result.output},
                          {"model", result.model},
                          {"errorMessage", result.error}};
  // "tokensUsed" is left out, not null, when the reply gave no count.
  if (result.tokens_used) reply["tokensUsed"] = *result.tokens_used;
  return reply;
}

SmartCommandsFeature::CommandExecutionResult SmartCommandsFeature::run_command_for_quick_summarize(
    const std::string& text, const std::string& app_name, const std::string& window_title) {
  // No target language, so run_command takes the translation setting. The context is marked not
  // editable with output mode "speak".
  return run_command("summarize", text, std::nullopt, ExecutionContext{app_name, window_title, "macos", false, "speak"});
}

}  // namespace zunt::mac
