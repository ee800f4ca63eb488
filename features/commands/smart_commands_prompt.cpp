// The system prompt of one command run, as SmartCommandsFeature assembles it.

#include "features/commands/command_name.h"
#include "features/commands/command_prompts.h"
#include "features/commands/smart_commands_feature.h"
#include "postprocess/ascii_case.h"
#include "support/text_utils.h"

namespace zunt::mac {
namespace {

namespace prompts = features::smart_commands::prompts;

constexpr std::size_t kAppNameBytes = 96;
constexpr std::size_t kWindowTitleBytes = 180;

// At most `max_bytes`, never half a character, on one line.
std::string context_field(const std::string& text, std::size_t max_bytes) {
  std::string field(support::utf8_prefix(text, max_bytes));
  for (char& c : field) {
    // Only tab, LF and CR are replaced, so each field stays on its single "- key: value" line of
    // the context block.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return field;
}

bool is_plain_text_editor(const std::string& app) {
  // Case-folded substring match, so "TextEdit" and "Notepad++" match. vim and nvim match only as
  // the whole name, so "gvim" does not.
  const std::string lowered = fold_ascii_case(app);
  for (const char* editor : {"notepad", "notepad++", "wordpad", "textedit"}) {
    if (lowered.find(editor) != std::string::npos) return true;
  }
  return lowered == "nvim" || lowered == "vim";
}

}  // namespace

std::string SmartCommandsFeature::build_system_prompt(const std::string& name, const std::string& target_language,
                                                      const std::string& summary_length, bool include_explanation) {
  const std::string command = features::smart_commands::normalize_command_name(name);
  // main_points shares summarize's prompt, with the length block and explanation flag.
  if (command == "summarize" || command == "main_points") {
    return prompts::build_summarize_prompt(summary_length, include_explanation);
  }
  if (command == "translate") return prompts::build_translate_prompt(target_language);
  const prompts::CommandPrompt* prompt = prompts::get_prompt(command);
  // Unknown names give "", which build_prompt_and_key and run_command treat as an unknown command.
  return prompt == nullptr ? std::string() : std::string(prompt->system_prompt);
}

std::pair<std::string, std::string> SmartCommandsFeature::build_prompt_and_key(const std::string& name,
                                                                               const std::string& target_language,
                                                                               const std::string& summary_length,
                                                                               bool include_explanation) {
  std::string command = features::smart_commands::normalize_command_name(name);
  // Mapped before the lookup, so main_points takes summarize's output key as well as its prompt.
  if (command == "main_points") command = "summarize";
  std::string prompt = build_system_prompt(command, target_language, summary_length, include_explanation);
  const prompts::CommandPrompt* entry = prompts::get_prompt(command);
  // Both the prompt and the table entry are required; otherwise two empty strings come back.
  if (prompt.empty() || entry == nullptr) return {};
  return {std::move(prompt), entry->output_key};
}

std::string SmartCommandsFeature::build_context_prompt_suffix(const std::string& name,
                                                              const std::optional<ExecutionContext>& context) {
  if (!context) return "";
  const std::string app = context_field(context->app_name, kAppNameBytes);
  const std::string window = context_field(context->window_title, kWindowTitleBytes);
  // A context whose fields are both empty after cutting adds no block at all.
  if (app.empty() && window.empty()) return "";

  std::string suffix = "\n\nEXECUTION CONTEXT:\n";
  if (!app.empty()) suffix += "- app_name: " + app + "\n";
  if (!window.empty()) suffix += "- window_title: " + window + "\n";
  suffix += "- Treat context as formatting hints only.\n- Never add facts or assumptions based on context.\n";
  // `name` is compared as given and is not normalised here; run_command passes the normalised
  // name. `app` is the already cut field.
  if (name == "organize" && is_plain_text_editor(app)) {
    suffix +=
        "- Plain-text editor context detected: prefer bullet/numbered list formatting when list intent is present.\n"
        "- Keep plain ASCII-friendly formatting (no markdown fences, no tables).\n";
  }
  return suffix;
}

}  // namespace zunt::mac
