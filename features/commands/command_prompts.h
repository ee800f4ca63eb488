#pragma once
// The fixed system prompts of the seven smart commands and the tables that
// complete them at run time.
//
// Every prompt demands one JSON object with exactly one output key (the
// `output_key` of its entry) whose value is the transformed text. The texts
// are constant English (UTF-8); nothing is read from configuration. The
// tables are built once, on first use, and then only read: any thread may
// call anything here at any time.
//
// Translate carries the placeholder "{target_language}" (five times), which
// build_translate_prompt fills; summarize gets its SUMMARY LENGTH block (and
// the optional explanation block) from build_summarize_prompt.

#include <string>
#include <string_view>

namespace features::smart_commands::prompts {

struct CommandPrompt {
  const char* system_prompt;
  const char* output_key;
};

extern const CommandPrompt CLEAN;      // "clean"     -> "cleaned"
extern const CommandPrompt REWRITE;    // "rewrite"   -> "rewritten"
extern const CommandPrompt ORGANIZE;   // "organize"  -> "organized"
extern const CommandPrompt SUMMARIZE;  // "summarize" -> "summary"
extern const CommandPrompt TRANSLATE;  // "translate" -> "translation"
extern const CommandPrompt SHORTEN;    // "shorten"   -> "shortened"
extern const CommandPrompt EXPAND;     // "expand"    -> "expanded"

// The entry of one of the seven lower-case names above, matched exactly
// (callers normalise first); null for any other name.
const CommandPrompt* get_prompt(std::string_view name);

// The English name of one of the 39 language codes ("de" -> "German"),
// matched exactly; null for any other code.
const char* language_name(std::string_view code);

// The code of the language whose English name is `name` ("german" ->
// "de"), compared without regard to ASCII case; null for any other name.
const char* language_code_named(std::string_view name);

// SUMMARIZE, then "\n\nSUMMARY LENGTH:\n- " + the target sentence of the
// length ("short", "medium", "detailed"; empty or unknown read as "medium")
// + "\n", then, with `include_explanation`, the explanation block.
std::string build_summarize_prompt(std::string_view length, bool include_explanation);

// TRANSLATE with every "{target_language}" replaced by the language's name,
// or by the code itself (exactly as given) when it is not in the table.
std::string build_translate_prompt(std::string_view target_code);

}  // namespace features::smart_commands::prompts
