/*
 * Maps a command's lower-case name to its fixed prompt entry, maps between the 39 two-letter
 * language codes and their English names, and assembles the two prompts that need run-time parts.
 * The lookup tables are function-local statics built on their first call. Their string_view keys
 * point at string literals, so no key outlives its text. build_translate_prompt relies on
 * language_name to choose the word it writes into the translate prompt.
 */
#include "features/commands/command_prompts.h"

#include <array>
#include <cctype>
#include <string>
#include <unordered_map>
#include <utility>

namespace features::smart_commands::prompts {
namespace {

// The map stores only the addresses of the seven entries, so building it never reads their
// contents. Keys are matched exactly, so "Clean" finds nothing.
const std::unordered_map<std::string_view, const CommandPrompt*>& prompt_map() {
  static const std::unordered_map<std::string_view, const CommandPrompt*> map = {
      {"clean", &CLEAN},         {"rewrite", &REWRITE},     {"organize", &ORGANIZE}, {"summarize", &SUMMARIZE},
      {"translate", &TRANSLATE}, {"shorten", &SHORTEN},     {"expand", &EXPAND},
  };
  return map;
}

const std::unordered_map<std::string_view, const char*>& summary_length_map() {
  static const std::unordered_map<std::string_view, const char*> map = {
      {"short", "Target 1-2 sentences."},
      {"medium", "Target 3-4 sentences."},
      {"detailed", "Target 5-7 sentences."},
  };
  return map;
}

// The English names are all distinct, so language_code_named returns the same code whatever order
// these rows are in.
constexpr std::array<std::pair<std::string_view, const char*>, 39> kLanguages = {{
    {"en", "English"},    {"es", "Spanish"},   {"fr", "French"},     {"de", "German"},    {"it", "Italian"},
    {"pt", "Portuguese"}, {"nl", "Dutch"},     {"ru", "Russian"},    {"zh", "Chinese"},   {"ja", "Japanese"},
    {"ko", "Korean"},     {"ar", "Arabic"},    {"hi", "Hindi"},      {"tr", "Turkish"},   {"pl", "Polish"},
    {"sv", "Swedish"},    {"da", "Danish"},    {"no", "Norwegian"},  {"fi", "Finnish"},   {"cs", "Czech"},
    {"ro", "Romanian"},   {"hu", "Hungarian"}, {"el", "Greek"},      {"he", "Hebrew"},    {"th", "Thai"},
    {"vi", "Vietnamese"}, {"id", "Indonesian"}, {"ms", "Malay"},     {"uk", "Ukrainian"}, {"bg", "Bulgarian"},
    {"hr", "Croatian"},   {"sk", "Slovak"},    {"sl", "Slovenian"},  {"lt", "Lithuanian"}, {"lv", "Latvian"},
    {"et", "Estonian"},   {"ca", "Catalan"},   {"eu", "Basque"},     {"gl", "Galician"},
}};

// The leading "\n" follows the newline that ends the length line, which leaves one blank line
// before the EXPLANATION heading.
constexpr std::string_view kExplanationBlock =
    "\nEXPLANATION:\n"
    "- After the summary, add a short \"Explanation:\" paragraph that explains why the key points matter.\n"
    "- Do NOT add new facts; use only information implied by the input.\n";

constexpr std::string_view kTargetPlaceholder = "{target_language}";

}  // namespace

const CommandPrompt* get_prompt(std::string_view name) {
  const auto& map = prompt_map();
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

const char* language_name(std::string_view code) {
  // Built from kLanguages on the first call. Codes are case-sensitive, so "de" yields "German" but
  // "DE" yields null.
  static const std::unordered_map<std::string_view, const char*> map(kLanguages.begin(), kLanguages.end());
  const auto found = map.find(code);
  return found == map.end() ? nullptr : found->second;
}

const char* language_code_named(std::string_view name) {
  const auto same_letters = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Each char is cast to unsigned char because std::tolower is undefined for negative values,
      // which UTF-8 bytes become when char is signed.
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  for (const auto& [code, english] : kLanguages) {
    // The view was built from a literal such as "de", so data() points at a null-terminated string
    // that lives for the whole program.
    if (same_letters(name, english)) return code.data();
  }
  return nullptr;
}

std::string build_summarize_prompt(std::string_view length, bool include_explanation) {
  const auto& lengths = summary_length_map();
  // An empty length reads as "medium", and so does an unknown or differently cased one such as
  // "Short", through the fallback below.
  const auto found = lengths.find(length.empty() ? std::string_view("medium") : length);
  std::string prompt = SUMMARIZE.system_prompt;
  prompt += "\n\nSUMMARY LENGTH:\n- ";
  prompt += found == lengths.end() ? lengths.at("medium") : found->second;
  prompt += "\n";
  if (include_explanation) prompt += kExplanationBlock;
  return prompt;
}

std::string build_translate_prompt(std::string_view target_code) {
  const char* name = language_name(target_code);
  // When the code is unknown, it goes in unchanged, so "xx" turns the text into "translate it into
  // xx".
  const std::string_view replacement = name != nullptr ? std::string_view(name) : target_code;
  std::string prompt = TRANSLATE.system_prompt;
  // Scanning on after each inserted name: a code that itself reads
  // "{target_language}" is inserted once, not expanded forever.
  std::size_t at = prompt.find(kTargetPlaceholder);
  while (at != std::string::npos) {
    prompt.replace(at, kTargetPlaceholder.size(), replacement);
    at = prompt.find(kTargetPlaceholder, at + replacement.size());
  }
  return prompt;
}

}  // namespace features::smart_commands::prompts
