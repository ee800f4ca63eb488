#pragma once
// The system prompt of the language-model formatter: one section prompt,
// chosen by the prompt section (prompt_section.h), two line feeds, and one
// style override, chosen by the user's style setting.
//
// The texts are constant English, UTF-8 (em dashes, arrows, emoji). Each
// tells the model it is a deterministic formatter of dictated speech and
// never an assistant, holds the output contract {"cleaned":"..."} that the
// client reads (formatter_answer.h), and names the snippet placeholder
// tokens (placeholder_tokens.h) as untouchable, so that the snippets can be
// restored after formatting. None asks for the request id.
//
// Pure; the texts are built once and shared read-only by every thread.

#include <string>

namespace zunt {

// "polished" for "polish" or "polished"; "very_casual" for "very_casual",
// "very-casual" or "very casual"; "casual" for everything else, the empty
// style included. ASCII letter case is ignored; blanks are not trimmed.
std::string normalize_style(const std::string& style);

// The section prompt of "chat", "code", "email", "notes", "social" or
// "document"; the conservative "extra" prompt for any other value.
const std::string& get_section_instructions(const std::string& section);

// The style override of a normalised style; CASUAL for any other value.
// Each override begins with a line feed.
const std::string& get_style_override(const std::string& normalized_style);

// get_section_instructions(section) + "\n\n" + the override of
// normalize_style(style).
std::string build_system_prompt(const std::string& section, const std::string& style);

}  // namespace zunt
