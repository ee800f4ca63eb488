/*
 * Builds the formatter's system prompts from constant texts. A read-only table is built once on
 * first use: it holds each section prompt as a string and each style override already wrapped by
 * style_override. The public lookups return references into that table. build_system_prompt joins
 * one section prompt, two line feeds and the override chosen after normalize_style, so callers may
 * pass a raw user setting.
 */
#include "postprocess/formatter_prompts.h"

#include "postprocess/ascii_case.h"
#include "postprocess/formatter_prompt_texts.h"

namespace zunt {
namespace {

// Every override starts with a line feed and a heading line such as "STYLE OVERRIDE — CASUAL:".
// The shared contract lines follow, then the style's own rules, then the self-correction block
// that all three styles end with.
std::string style_override(std::string_view heading, std::string_view rules) {
  std::string text = "\nSTYLE OVERRIDE — ";
  text += heading;
  text +=
      ":\n"
      "Security rules still apply. Still formatter only. Still JSON only.\n"
      "- Preserve snippet tokens matching ZNT_SNIP_[0-9]{6}_TOKEN exactly.\n"
      "- Spoken \"slash\" or \"forward slash\" -> \"/\" (no spaces around it).\n";
  text += rules;
  text += prompt_texts::kSelfCorrectionBlock;
  return text;
}

struct Texts {
  std::string email{prompt_texts::kEmail};
  std::string chat{prompt_texts::kChat};
  std::string code{prompt_texts::kCode};
  std::string notes{prompt_texts::kNotes};
  std::string social{prompt_texts::kSocial};
  std::string document{prompt_texts::kDocument};
  std::string extra{prompt_texts::kExtra};
  std::string polished = style_override("POLISHED", prompt_texts::kPolishedRules);
  std::string casual = style_override("CASUAL", prompt_texts::kCasualRules);
  std::string very_casual = style_override("VERY CASUAL", prompt_texts::kVeryCasualRules);
};

// A function-local static is initialised once, even with concurrent first callers, so the
// references the lookups hand out stay valid for the rest of the program.
const Texts& texts() {
  static const Texts built;
  return built;
}

}  // namespace

// Only exact spellings match after case folding, so " polished" with a leading blank falls through
// to "casual".
std::string normalize_style(const std::string& style) {
  const std::string folded = fold_ascii_case(style);
  if (folded == "polish" || folded == "polished") return "polished";
  if (folded == "very_casual" || folded == "very-casual" || folded == "very casual") return "very_casual";
  return "casual";
}

// The comparison is exact and case-sensitive, so "Chat" gets the extra prompt.
const std::string& get_section_instructions(const std::string& section) {
  const Texts& t = texts();
  if (section == "chat") return t.chat;
  if (section == "code") return t.code;
  if (section == "email") return t.email;
  if (section == "notes") return t.notes;
  if (section == "social") return t.social;
  if (section == "document") return t.document;
  return t.extra;
}

const std::string& get_style_override(const std::string& normalized_style) {
  const Texts& t = texts();
  if (normalized_style == "polished") return t.polished;
  if (normalized_style == "very_casual") return t.very_casual;
  return t.casual;
}

std::string build_system_prompt(const std::string& section, const std::string& style) {
  std::string prompt = get_section_instructions(section);
  prompt += "\n\n";
  prompt += get_style_override(normalize_style(style));
  return prompt;
}

}  // namespace zunt
