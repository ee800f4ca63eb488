#pragma once
// Snippets: spoken phrases (a trigger and any aliases) that stand for a
// stored text, the output, such as a signature or a postal address.
//
// Phrases match whole words of the folded text (see
// snippet_normalization.h). Longer phrases are taken first, then higher
// priority, then the one defined first; a phrase belongs to the first
// snippet that offers it. A match covers the dictated words, with any
// punctuation between them, and never the punctuation after its last word.
//
// Two ways to apply them:
// - `expand`: every match becomes its output at once;
// - `lock`, then `restore`: every match first becomes a placeholder token
//   (placeholder_tokens.h) that the language-model formatter is told to keep,
//   and after formatting the tokens become the outputs, so the model never
//   sees a snippet phrase or output.
//
// An expander is a value built per dictation; nothing here logs, throws or
// keeps state. Work is linear in the text plus the definitions (see
// snippet_phrase_matcher.h for the one bound that keeps it so).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "postprocess/snippet_phrase_matcher.h"
#include "postprocess/snippet_profile.h"

namespace zunt::snippet_expansion {

struct LockedSnippetText {
  std::string text;                                          // matches replaced by tokens
  std::vector<std::pair<std::string, std::string>> replacements;  // (token, output) in the order made
};

class SnippetExpander {
 public:
  struct Rule {
    std::string phrase;       // folded, never empty
    // Placeholders filled in, never empty; shared by the snippet's phrases,
    // so a snippet with many aliases holds its output once.
    std::shared_ptr<const std::string> output;
    std::int32_t priority = 0;
    std::uint64_t order = 0;  // acceptance number over all snippets
  };

  // `behavior_json` is the settings object "behavior" as JSON text; the
  // definitions are its "voice_to_text"."snippets" array of objects:
  //   "trigger"   string, the main phrase
  //   "aliases"   array; its string elements are further phrases
  //   "output"    string; empty (also once filled in) skips the snippet
  //   "priority"  integer, or a number (truncated toward zero) or a base-10
  //               string (leading blanks and sign allowed, digits up to the
  //               first other byte); clamped to 32 bits; otherwise 0
  //   "enabled"   boolean, default true
  // A snippet whose "enabled" or "output" has the wrong type is skipped; a
  // "trigger" that is not text offers no phrase. Anything malformed only
  // means fewer rules. With `enabled` false there are no rules at all.
  static SnippetExpander from_behavior_json(const std::string& behavior_json, const SnippetUserProfile& profile,
                                            bool enabled);

  bool enabled() const { return enabled_; }
  bool has_snippets() const { return !rules_.empty(); }
  const std::vector<Rule>& rules() const { return rules_; }  // in matching order

  // Tokens are numbered from 1 in the order the matches are taken, skipping
  // any number whose token the text already holds (such a token is left as
  // it is). Once the six-digit numbers run out, further matches stay as
  // dictated.
  LockedSnippetText lock(const std::string& text) const;
  // Each token of `locked.replacements` in `text` becomes its output, in
  // one pass: outputs are inserted as they are, and other tokens stay.
  std::string restore(const std::string& text, const LockedSnippetText& locked) const;
  // `restore` of one `lock`; the text unchanged when disabled, without rules
  // or empty.
  std::string expand(const std::string& text) const;

 private:
  bool enabled_ = false;
  std::vector<Rule> rules_;
  SnippetPhraseMatcher matcher_;
};

}  // namespace zunt::snippet_expansion
