/*
 * Runs one spoken summary per start call. It captures the selection (retrying once), runs the
 * summarize command through SmartCommandsFeature with the front application's name and window
 * title, trims the output and passes it to the speak callback. Each outcome emits a completion
 * event and an overlay state through the message callback, and every path files a background usage
 * report. The callback is copied under the mutex and called outside it; the other members are set
 * at construction and only read.
 */
#include "features/commands/quick_summarize_feature.h"

#include <chrono>
#include <thread>
#include <utility>

#include "desktop/selection_service.h"
#include "features/commands/command_usage_report.h"
#include "features/commands/front_application.h"
#include "features/commands/smart_commands_feature.h"
#include "features/shared/feature_events.h"
#include "os/system_log.h"
#include "postprocess/output_sanitizer.h"
#include "support/text_utils.h"

namespace zunt::mac {
namespace {

using namespace features::smart_commands;
using features::action_complete_event;
using features::overlay_state_event;
using Clock = std::chrono::steady_clock;

constexpr const char* kAction = "quick_summarize";
constexpr std::size_t kMinSelectionChars = 3;
// A selection the application was still settling gets one more look.
constexpr auto kCaptureRetryPause = std::chrono::milliseconds(15);

}  // namespace

QuickSummarizeFeature::QuickSummarizeFeature(SettingsStore& settings, EntitlementsClient& entitlements,
                                             HttpClient& http, SelectionService& selection,
                                             SmartCommandsFeature& smart_commands, SpeakTextCall speak_text)
    : settings_(settings),
      entitlements_(entitlements),
      http_(http),
      selection_(selection),
      smart_commands_(smart_commands),
      speak_text_(std::move(speak_text)) {}

void QuickSummarizeFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

// Copying the callback lets it be replaced concurrently and lets the sink call back into the
// feature without deadlocking on mutex_.
void QuickSummarizeFeature::emit(const nlohmann::json& message) {
  FeatureMessageCallback callback;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    callback = callback_;
  }
  if (callback) callback(message);
}

void QuickSummarizeFeature::start() {
  const Clock::time_point started = Clock::now();
  emit(overlay_state_event("processing"));

  // One retry after a short pause; a second failure, or empty text, ends the run.
  SelectionResult selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  if (!selection.ok) {
    std::this_thread::sleep_for(kCaptureRetryPause);
    selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  }
  if (!selection.ok || selection.text.empty()) {
    os::system_log("[QuickSummarize] No text selected");
    // The failure report carries no text, latency or model, so the service sees zero words, zero
    // latency and the default model.
    report_command_usage(settings_, entitlements_, http_, {kAction, "", false, "selection_missing", 0, "", {}});
    emit(action_complete_event({kAction, false, "Select text first", "selection_missing", 0, 0}));
    emit(overlay_state_event("error", "selection_missing"));
    return;
  }
  const std::string& text = selection.text;
  os::system_log("[QuickSummarize] Selected ", text.size(), " chars, ", support::count_words(text), " words");

  const FrontmostAppInfo front = frontmost_app_info();
  const SmartCommandsFeature::CommandExecutionResult result =
      smart_commands_.run_command_for_quick_summarize(text, front.name, front.window_title);
  // Measured from the start of the run, so it includes selection capture, any retry pause and the
  // network call, but not the speech handoff.
  const auto latency = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  // Output that is only whitespace trims to empty and counts as a failure below.
  const std::string summary = trim_copy(result.output);

  if (!result.success || summary.empty()) {
    // A generic message is used when the command gave no error text.
    const std::string error = result.error.empty() ? "Summarize failed" : result.error;
    os::system_log("[QuickSummarize] Summarize failed: ", os::escape_for_log(error));
    report_command_usage(settings_, entitlements_, http_,
                         {kAction, text, false, error, latency, result.model, result.tokens_used});
    // The same latency fills both timing fields of the event.
    emit(action_complete_event({kAction, false, error, "command_failed", latency, latency}));
    emit(overlay_state_event("error", "command_failed"));
    return;
  }

  os::system_log("[QuickSummarize] Summary: ", summary.size(), " chars, speaking via TTS");
  // An empty speak callback is treated like one that declines.
  if (speak_text_ && speak_text_(summary)) {
    emit(action_complete_event({kAction, true, "Summarized", "ok", latency, latency}));
    emit(overlay_state_event("success"));
  } else {
    // The summary was made (its usage stands) but nobody will hear it.
    os::system_log("[QuickSummarize] Speech request was not admitted");
    emit(action_complete_event({kAction, false, "Speech unavailable", "tts_unavailable", latency, latency}));
    emit(overlay_state_event("error", "tts_unavailable"));
  }
  // Reported as a success even when speech was unavailable, because the summary was produced.
  report_command_usage(settings_, entitlements_, http_,
                       {kAction, text, true, "", latency, result.model, result.tokens_used});
}

}  // namespace zunt::mac
