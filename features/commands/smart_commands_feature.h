#pragma once
// Language-model commands on the selected text (clean, rewrite, organize,
// summarize, translate, shorten, expand). Quick summarize and the select
// command run their commands through this feature.
//
// `run_command` is one command on one text: the command's system prompt
// (command_prompts.h) with the execution-context hints and the input
// payload contract, one chat-completions request to the commands proxy
// (command_proxy_sender.h), and the model's answer held to the output
// contract (command_output.h). An answer that breaks the contract gets one
// repair request with a stricter prompt; there is no third.
//
// `execute_command` runs a command on the user's selection and puts the
// result back: in place of the selection when it sits in an editable
// element (with an undo for a short while after), else on the pasteboard.
// It reports to the views through the message callback ("OVERLAY_STATE",
// "ACTION_COMPLETE", "OVERLAY_SHOW_UNDO") and to the commands service
// through a background usage report.
//
// Threads. `run_command` blocks its (worker) thread for the whole exchange
// and may run on several threads at once; the services it is given are
// safe for that, and each run keeps its own request id, headers and token.
// `execute_command` and `run_command_for_quick_summarize` block a worker
// thread in the same way; `undo_last` may run on any thread (its Command+Z
// is posted on the main thread, which a worker waits for). The undo state
// is guarded (undo_state.h): command threads store it while the main
// thread undoes.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "features/commands/command_proxy_sender.h"
#include "features/commands/undo_state.h"
#include "features/feature_services.h"

namespace zunt::mac {

class SmartCommandsFeature {
 public:
  // Where and how a command runs; only the name and title reach the prompt.
  struct ExecutionContext {
    std::string app_name;      // lower-cased name of the front application
    std::string window_title;  // title of its focused window, or empty
    std::string platform = "macos";
    bool editable = false;     // the selection sits in an editable element
    std::string output_mode;   // "replace", "clipboard" or "speak"
  };

  struct CommandExecutionResult {
    bool success = false;
    std::string output;                      // the validated output, on success
    std::string model = "gpt-oss-120b";      // as the last reply named it
    std::optional<std::int32_t> tokens_used; // as the last reply counted them
    std::string error;                       // why the run failed
  };

  using ProxyTimings = features::smart_commands::ProxyTimings;

  SmartCommandsFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                       SelectionService& selection);
  SmartCommandsFeature(const SmartCommandsFeature&) = delete;
  SmartCommandsFeature& operator=(const SmartCommandsFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);

  // One command on `text`. The base URL is the commands service's, else the
  // backend's; the target language, summary length and explanation flag
  // come from the settings unless given. Failures come back in `error`:
  // "Commands service not configured", "Not signed in", "Unknown command:
  // <name>", "Command proxy failed (HTTP <status>)", "Command proxy returned
  // invalid JSON", "Invalid command output: <reason>".
  CommandExecutionResult run_command(const std::string& name, const std::string& text,
                                     const std::optional<std::string>& target_language,
                                     const std::optional<ExecutionContext>& context);

  // One command on the user's selection, reported by messages; worker
  // threads only. The name is normalised first; translate goes into
  // `target_language` when given, else the setting's language.
  void execute_command(const std::string& name,
                       const std::optional<std::string>& target_language = std::nullopt);
  // Reverts the last replacement within the undo window, while the same
  // application is in front; reported by messages.
  void undo_last();
  // The settings window's trial run on a typed sample: {"success",
  // "outputText", "model", "errorMessage"} and "tokensUsed" when counted.
  // Sends no message and reports no usage.
  nlohmann::json preview_command(const std::string& name, const std::string& text,
                                 const std::optional<std::string>& target_language);
  // The summarize command for a spoken summary; the result as it came.
  CommandExecutionResult run_command_for_quick_summarize(const std::string& text, const std::string& app_name,
                                                         const std::string& window_title);

  // How long after a replacement its undo is allowed (10 s; tests shorten it).
  void set_undo_window(std::chrono::nanoseconds window);

  // The proxy's request timeout and retry pause for the runs that start
  // after the call (the defaults are the program's; tests shorten them).
  void set_proxy_timings(const ProxyTimings& timings);

  // The command's prompt: summarize (also "main_points") with its length
  // block, translate with its language, any other command's fixed text; ""
  // for a name that is not a command. The name is normalised first.
  static std::string build_system_prompt(const std::string& name, const std::string& target_language,
                                         const std::string& summary_length, bool include_explanation);
  // (system prompt, output key), or two empty strings for an unknown name.
  static std::pair<std::string, std::string> build_prompt_and_key(const std::string& name,
                                                                  const std::string& target_language,
                                                                  const std::string& summary_length,
                                                                  bool include_explanation);
  // The EXECUTION CONTEXT block: the application name (at most 96 bytes) and
  // window title (at most 180 bytes), each cut on a character boundary, with
  // tabs and line breaks made blanks, and for organize in a plain-text
  // editor a formatting hint. "" without a context or when both are empty.
  static std::string build_context_prompt_suffix(const std::string& name,
                                                 const std::optional<ExecutionContext>& context);

 private:
  // The event sink, or nothing while none is installed.
  void emit(const nlohmann::json& message);
  // The usage report of one execute_command run.
  void report_completion(const std::string& name, const std::string& text, bool success, const std::string& error,
                         std::int32_t latency_ms, const std::string& model, std::optional<std::int32_t> tokens);
  // Reports a failure of `name` as usage, "ACTION_COMPLETE" and the overlay's
  // error, in that order.
  void fail_run(const std::string& name, const std::string& text, const std::string& usage_error,
                const std::string& message, const std::string& reason, const std::string& overlay_code,
                std::int32_t latency_ms, const CommandExecutionResult& result);

  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  std::mutex mutex_;
  FeatureMessageCallback callback_;  // guarded by mutex_
  ProxyTimings proxy_timings_;       // guarded by mutex_
  features::smart_commands::UndoState undo_;
};

}  // namespace zunt::mac
