/*
 * Turns a spoken transcript into a smart-command name and, for translate, a language code. Both
 * entry points first normalize the transcript by trimming C-locale white space at the ends and
 * lower-casing ASCII letters. match_spoken_command then scans the phrase table for the earliest
 * whole-word hit. spoken_target_language splits the text into words and asks the prompts module
 * which of them name a translation language. One rule, is_word_byte, sets word boundaries for both
 * the phrase matcher and the word splitter, so a phrase and a word end at the same bytes.
 */
#include "features/commands/voice_command_phrases.h"

#include <array>
#include <cstddef>
#include <vector>

#include "features/commands/command_prompts.h"

namespace features::smart_commands {
namespace {

// One table row: a phrase and the command it selects. Both view string literals, so the table
// needs no storage of its own.
struct PhraseRow {
  std::string_view phrase;
  std::string_view command;
};

// Phrases are lower case because they are compared with the lowered transcript. Where two phrases
// begin at the same place, the earlier row is kept: "clean up" stands before "clean", and "more
// detail" fails inside "more details" because an "s" follows it.
constexpr std::array<PhraseRow, 61> kCommandMappings = {{
    {"clean up", "clean"},
    {"clean this", "clean"},
    {"clean it", "clean"},
    {"clean", "clean"},
    {"fix grammar", "clean"},
    {"fix this", "clean"},
    {"fix it", "clean"},
    {"grammar", "clean"},
    {"rewrite", "rewrite"},
    {"re-write", "rewrite"},
    {"rephrase", "rewrite"},
    {"make it formal", "rewrite"},
    {"more formal", "rewrite"},
    {"more professional", "rewrite"},
    {"professionally", "rewrite"},
    {"formally", "rewrite"},
    {"paraphrase", "rewrite"},
    {"organize", "organize"},
    {"organise", "organize"},
    {"structure", "organize"},
    {"format", "organize"},
    {"bullet points", "organize"},
    {"bullets", "organize"},
    {"list", "organize"},
    {"summarize", "summarize"},
    {"summarise", "summarize"},
    {"summary", "summarize"},
    {"main points", "summarize"},
    {"key points", "summarize"},
    {"tldr", "summarize"},
    {"tl;dr", "summarize"},
    {"translate", "translate"},
    {"translation", "translate"},
    {"in spanish", "translate"},
    {"in french", "translate"},
    {"in german", "translate"},
    {"in english", "translate"},
    {"to spanish", "translate"},
    {"to french", "translate"},
    {"to german", "translate"},
    {"to english", "translate"},
    {"shorten", "shorten"},
    {"shorter", "shorten"},
    {"make it shorter", "shorten"},
    {"make shorter", "shorten"},
    {"condense", "shorten"},
    {"compress", "shorten"},
    {"more concise", "shorten"},
    {"concise", "shorten"},
    {"brief", "shorten"},
    {"briefer", "shorten"},
    {"expand", "expand"},
    {"make it longer", "expand"},
    {"make longer", "expand"},
    {"elaborate", "expand"},
    {"more detail", "expand"},
    {"more details", "expand"},
    {"longer", "expand"},
    {"flesh out", "expand"},
    {"add detail", "expand"},
    {"add details", "expand"},
}};

// The six C-locale white-space bytes, tested directly so the result depends neither on the current
// locale nor on the sign of char.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Letters, digits and the bytes of multi-byte characters make up words.
bool is_word_byte(char c) {
  // The cast to unsigned makes bytes of multi-byte UTF-8 sequences compare as 0x80 and above
  // rather than as negative values.
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b >= 0x80;
}

// Only the ends are trimmed; inner runs stay. So "clean  up" with two spaces misses "clean up" but
// still matches "clean", because a space follows it.
std::string normalized(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_c_space(text[begin])) ++begin;
  while (end > begin && is_c_space(text[end - 1])) --end;
  std::string lowered(text.substr(begin, end - begin));
  for (char& c : lowered) {
    // Only ASCII letters are lowered; the bytes of other characters are kept as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Where `phrase` first stands in `text` as whole words; npos when nowhere.
std::size_t whole_word_position(std::string_view text, std::string_view phrase) {
  // A hit that fails the boundary test moves the search on by one byte, so later and overlapping
  // occurrences are still tried: in "lists list", "list" at 0 fails (an "s" follows) and the one
  // at 6 is returned.
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    // The bytes just outside the hit must not be word bytes; the start and the end of the text
    // count as boundaries.
    const bool starts_word = at == 0 || !is_word_byte(text[at - 1]);
    const bool ends_word = end == text.size() || !is_word_byte(text[end]);
    if (starts_word && ends_word) return at;
  }
  return std::string_view::npos;
}

// Splits the text into maximal runs of word bytes and drops the spaces and punctuation between
// them, so "to-german!" gives "to" and "german".
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !is_word_byte(text[at])) ++at;
    const std::size_t begin = at;
    while (at < text.size() && is_word_byte(text[at])) ++at;
    if (at > begin) words.push_back(text.substr(begin, at - begin));
  }
  return words;
}

}  // namespace

std::string match_spoken_command(std::string_view transcript) {
  const std::string text = normalized(transcript);
  // An empty or all-white-space transcript names no command.
  if (text.empty()) return {};
  std::size_t best_position = std::string_view::npos;
  std::string_view best;
  // Rows in table order: a later row wins only by standing earlier.
  for (const PhraseRow& row : kCommandMappings) {
    // npos is the largest size_t, so a row that does not occur never beats the best so far. When
    // no row occurs, best stays empty and "" is returned. Example: "translate the summary" finds
    // "translate" at 0 and "summary" at 14, so translate wins.
    const std::size_t at = whole_word_position(text, row.phrase);
    if (at < best_position) {
      best_position = at;
      best = row.command;
    }
  }
  return std::string(best);
}

std::optional<std::string> spoken_target_language(std::string_view transcript) {
  const std::string text = normalized(transcript);
  // The words come from the normalized text, so the comparisons with "to", "into" and "in" below
  // need only lower case.
  const std::vector<std::string_view> words = words_of(text);
  const char* after_preposition = nullptr;
  const char* anywhere = nullptr;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each word is looked up alone, so only single-word language names can match.
    const char* code = prompts::language_code_named(words[i]);
    if (code == nullptr) continue;
    // Each later match overwrites the earlier one. In "french to german" both variables end at
    // german. In "to french, not german", after_preposition keeps french, and french wins over the
    // later german.
    anywhere = code;
    // The test i > 0 keeps the first word from ever counting as following a preposition.
    if (i > 0 && (words[i - 1] == "to" || words[i - 1] == "into" || words[i - 1] == "in")) after_preposition = code;
  }
  if (after_preposition != nullptr) return after_preposition;
  if (anywhere != nullptr) return anywhere;
  return std::nullopt;
}

}  // namespace features::smart_commands
