/*
 * Builds an Aho–Corasick automaton whose alphabet is whole words. The constructor interns each
 * phrase word as an id and inserts each phrase into a trie keyed by (node, word) in edges_. It
 * then computes, breadth first, the suffix links and the chain of suffix nodes where phrases end.
 * find_matches walks the folded text word by word and records up to kMaxPhrasesEndingAtOneWord
 * occurrences per word. It groups them by phrase rank with a counting sort, then greedily accepts
 * each occurrence that overlaps no range already held in an ordered map of taken word ranges.
 */
#include "postprocess/snippet_phrase_matcher.h"

#include <iterator>
#include <map>
#include <utility>

namespace zunt::snippet_expansion {
namespace {

constexpr std::uint32_t kRoot = 0;

std::uint64_t edge_key(std::uint32_t node, std::uint32_t word) {
  // The node goes in the high 32 bits and the word id in the low ones, so each (node, word) pair
  // gets its own key.
  return (static_cast<std::uint64_t>(node) << 32) | word;
}

// Calls `visit(begin, end)` for each blank-separated word.
template <typename Visit>
void for_each_word(std::string_view folded, Visit visit) {
  std::size_t begin = 0;
  while (begin < folded.size()) {
    std::size_t end = folded.find(' ', begin);
    if (end == std::string_view::npos) end = folded.size();
    // Empty pieces from doubled, leading or trailing blanks are skipped.
    if (end > begin) visit(begin, end);
    begin = end + 1;
  }
}

}  // namespace

SnippetPhraseMatcher::SnippetPhraseMatcher(const std::vector<std::string>& phrases) {
  fail_.push_back(kRoot);
  phrase_at_.push_back(kNone);
  next_ending_.push_back(kNone);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> children(1);  // node -> (word, node)

  for (std::size_t index = 0; index < phrases.size(); ++index) {
    std::uint32_t node = kRoot;
    std::uint32_t words = 0;
    for_each_word(phrases[index], [&](std::size_t begin, std::size_t end) {
      // A new word gets the map's size before insertion as its id, so ids run 0, 1, 2 without
      // gaps.
      const auto [entry, added] =
          word_ids_.try_emplace(phrases[index].substr(begin, end - begin), static_cast<std::uint32_t>(word_ids_.size()));
      const std::uint32_t word = entry->second;
      std::uint32_t next = child(node, word);
      if (next == kNone) {
        next = static_cast<std::uint32_t>(fail_.size());
        edges_.emplace(edge_key(node, word), next);
        children[node].emplace_back(word, next);
        children.emplace_back();
        fail_.push_back(kRoot);
        phrase_at_.push_back(kNone);
        next_ending_.push_back(kNone);
      }
      node = next;
      ++words;
    });
    phrase_words_.push_back(words);
    // Only the first phrase to end at a node owns it, so a repeated phrase keeps the earlier
    // index. An empty phrase ends at the root and is never recorded, though phrase_words_ still
    // gets its entry.
    if (words > 0 && phrase_at_[node] == kNone) phrase_at_[node] = static_cast<std::uint32_t>(index);
  }

  // Suffix links, breadth first so that every shorter node is done first.
  std::vector<std::uint32_t> queue;
  queue.reserve(fail_.size());
  for (const auto& [word, node] : children[kRoot]) queue.push_back(node);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t node = queue[head];
    for (const auto& [word, next] : children[node]) {
      // Depth-one nodes link to the root, and deeper ones follow the parent's link and step by the
      // same word. E.g. with "my home address" and "home address", the node for "my home" links to
      // "home".
      fail_[next] = node == kRoot ? kRoot : step(fail_[node], word);
      queue.push_back(next);
    }
    const std::uint32_t suffix = fail_[node];
    // The suffix node is shallower, so breadth-first order has already set its next_ending_; the
    // chain lets each word list every phrase ending there without walking plain suffix nodes.
    next_ending_[node] = phrase_at_[suffix] != kNone ? suffix : next_ending_[suffix];
  }
}

std::uint32_t SnippetPhraseMatcher::child(std::uint32_t node, std::uint32_t word) const {
  const auto found = edges_.find(edge_key(node, word));
  return found == edges_.end() ? kNone : found->second;
}

std::uint32_t SnippetPhraseMatcher::step(std::uint32_t node, std::uint32_t word) const {
  while (true) {
    const std::uint32_t next = child(node, word);
    if (next != kNone) return next;
    if (node == kRoot) return kRoot;
    node = fail_[node];
  }
}

std::vector<SnippetPhraseMatcher::Match> SnippetPhraseMatcher::find_matches(std::string_view folded_text) const {
  if (word_ids_.empty()) return {};
  std::vector<std::pair<std::size_t, std::size_t>> words;  // byte ranges
  for_each_word(folded_text, [&](std::size_t begin, std::size_t end) { words.emplace_back(begin, end); });

  // Every kept occurrence as (phrase, first word), ending word by ending word.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> occurrences;
  std::vector<std::uint32_t> per_phrase(phrase_words_.size() + 1, 0);
  std::uint32_t node = kRoot;
  std::string word_text;
  for (std::size_t w = 0; w < words.size(); ++w) {
    word_text.assign(folded_text.substr(words[w].first, words[w].second - words[w].first));
    const auto id = word_ids_.find(word_text);
    // A word found in no phrase cannot continue any match, so the state resets to the root.
    node = id == word_ids_.end() ? kRoot : step(node, id->second);
    // The longest phrase ending here comes first, then shorter suffixes, so past the cap it is the
    // shortest that are dropped.
    std::uint32_t ending = phrase_at_[node] != kNone ? node : next_ending_[node];
    for (std::size_t kept = 0; ending != kNone && kept < kMaxPhrasesEndingAtOneWord; ++kept) {
      const std::uint32_t phrase = phrase_at_[ending];
      // A phrase of n words ending at word w starts at w + 1 - n, e.g. 2 words ending at word 5
      // start at word 4.
      occurrences.emplace_back(phrase, static_cast<std::uint32_t>(w + 1 - phrase_words_[phrase]));
      // Counts are stored one slot up, so the prefix sums below give each phrase the start slot of
      // its group.
      ++per_phrase[phrase + 1];
      ending = next_ending_[ending];
    }
  }

  // Grouped by phrase rank with a counting sort; the pass above met each
  // phrase's occurrences from left to right, and the sort keeps that order.
  for (std::size_t i = 1; i < per_phrase.size(); ++i) per_phrase[i] += per_phrase[i - 1];
  std::vector<std::uint32_t> starts(occurrences.size());
  for (const auto& [phrase, first_word] : occurrences) starts[per_phrase[phrase]++] = first_word;
  occurrences = {};

  std::vector<Match> matches;
  std::map<std::uint32_t, std::uint32_t> taken;  // first word -> one past the last word
  std::size_t next = 0;
  for (std::uint32_t phrase = 0; phrase < phrase_words_.size(); ++phrase) {
    // The placement loop has advanced per_phrase[phrase] to the end of its group, which is where
    // the next phrase's group begins.
    const std::size_t group_end = per_phrase[phrase];
    for (; next < group_end; ++next) {
      const std::uint32_t first = starts[next];
      const std::uint32_t last = first + phrase_words_[phrase];
      auto after = taken.lower_bound(first);
      // The occurrence is rejected if a taken range starts inside it, or (next test) if an earlier
      // taken range reaches into it. E.g. with words 2 to 4 taken, an occurrence over words 3 to 5
      // fails the second test.
      if (after != taken.end() && after->first < last) continue;
      if (after != taken.begin() && std::prev(after)->second > first) continue;
      taken.emplace_hint(after, first, last);
      // Word indices are converted back to folded byte offsets: the start of the first word and
      // the end of the last.
      matches.push_back({phrase, words[first].first, words[last - 1].second});
    }
  }
  return matches;
}

}  // namespace zunt::snippet_expansion
