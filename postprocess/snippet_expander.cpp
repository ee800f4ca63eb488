/*
 * Applies snippet rules to dictated text. lock folds the text with source offsets and asks the
 * matcher for non-overlapping phrase matches. It then swaps each matched source span for a fresh
 * placeholder token and records the (token, output) pairs. restore later scans a text for those
 * tokens and splices in the outputs, and expand is lock followed at once by restore. The expander
 * holds no mutable state, so lock and restore share only the LockedSnippetText.
 */
#include "postprocess/snippet_expander.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "postprocess/placeholder_tokens.h"
#include "postprocess/snippet_normalization.h"

namespace zunt::snippet_expansion {
namespace {

// Numbers whose tokens the text already holds, so that a new token can
// never be confused with one that was dictated or left over.
std::unordered_set<int> token_numbers_in(std::string_view text) {
  std::unordered_set<int> numbers;
  for (auto token = find_placeholder_token(text); token; token = find_placeholder_token(text, token->end)) {
    // This reads the kTokenDigits bytes after kTokenPrefix as a decimal number.
    const std::string_view digits = text.substr(token->begin + kTokenPrefix.size(), kTokenDigits);
    int number = 0;
    for (char digit : digits) number = number * 10 + (digit - '0');
    numbers.insert(number);
  }
  return numbers;
}

struct LockedSpan {
  std::size_t begin = 0;  // byte range of the source text
  std::size_t end = 0;
  std::size_t replacement = 0;  // index into the pairs
};

}  // namespace

LockedSnippetText SnippetExpander::lock(const std::string& text) const {
  LockedSnippetText locked{text, {}};
  if (!enabled_ || rules_.empty() || text.empty()) return locked;

  std::vector<std::size_t> offsets;
  const std::string folded = normalize_text_for_matching(text, &offsets);
  const auto matches = matcher_.find_matches(folded);
  if (matches.empty()) return locked;

  const std::unordered_set<int> taken_numbers = token_numbers_in(text);
  std::vector<LockedSpan> spans;
  int number = 1;
  // Numbers whose tokens are already in the text are skipped, so restore never replaces a dictated
  // token; e.g. with token 1 present, the first match gets 2. When numbers run out, the remaining
  // matches are left as dictated.
  for (const auto& match : matches) {
    while (number <= kMaxTokenNumber && taken_numbers.count(number) != 0) ++number;
    if (number > kMaxTokenNumber) break;
    // offsets maps folded bytes to source bytes. offsets[match.end] is either the source offset of
    // the separator after the last word or the trailing entry, so the span stops before any
    // punctuation that follows.
    spans.push_back({offsets[match.begin], offsets[match.end], locked.replacements.size()});
    locked.replacements.emplace_back(make_placeholder_token(number++), *rules_[match.phrase].output);
  }
  // Matches arrive in rank order, so spans are sorted by source position before rebuilding; they
  // do not overlap because the matcher returns disjoint word ranges.
  std::sort(spans.begin(), spans.end(), [](const LockedSpan& a, const LockedSpan& b) { return a.begin < b.begin; });

  std::string rebuilt;
  rebuilt.reserve(text.size());
  std::size_t copied = 0;
  for (const LockedSpan& span : spans) {
    rebuilt.append(text, copied, span.begin - copied);
    rebuilt += locked.replacements[span.replacement].first;
    copied = span.end;
  }
  rebuilt.append(text, copied, std::string::npos);
  locked.text = std::move(rebuilt);
  return locked;
}

std::string SnippetExpander::restore(const std::string& text, const LockedSnippetText& locked) const {
  if (locked.replacements.empty()) return text;
  std::unordered_map<std::string_view, const std::string*> outputs;
  for (const auto& [token, output] : locked.replacements) outputs.emplace(token, &output);

  std::string restored;
  restored.reserve(text.size());
  std::size_t copied = 0;
  for (auto token = find_placeholder_token(text); token; token = find_placeholder_token(text, token->end)) {
    const auto found = outputs.find(std::string_view(text).substr(token->begin, token->end - token->begin));
    // A token not made by this lock is skipped here and copied unchanged with the next chunk.
    if (found == outputs.end()) continue;
    restored.append(text, copied, token->begin - copied);
    restored += *found->second;
    copied = token->end;
  }
  restored.append(text, copied, std::string::npos);
  return restored;
}

std::string SnippetExpander::expand(const std::string& text) const {
  if (!enabled_ || rules_.empty() || text.empty()) return text;
  const LockedSnippetText locked = lock(text);
  return restore(locked.text, locked);
}

}  // namespace zunt::snippet_expansion
