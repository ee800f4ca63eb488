#pragma once
// Finds which snippet phrases to lock in a folded text, in time linear in
// the text and the phrases together, however many phrases there are and
// however they overlap.
//
// The outcome is that of taking the phrases one at a time in their rank
// order and, for each, locking its whole-word occurrences from left to
// right wherever the text is not locked yet. A folded text is a sequence of
// words, so phrases are matched as word sequences: one automaton over word
// identifiers finds every occurrence of every phrase in one pass, and a
// bounded number of the longest phrases ending at each word are kept (see
// kMaxPhrasesEndingAtOneWord), which bounds the work and memory per word.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zunt::snippet_expansion {

// Only a settings file in which dozens of phrases are each a word-wise
// suffix of the next can reach this; past it the shortest are passed over.
inline constexpr std::size_t kMaxPhrasesEndingAtOneWord = 16;

class SnippetPhraseMatcher {
 public:
  struct Match {
    std::size_t phrase = 0;  // index into the phrases given at construction
    std::size_t begin = 0;   // byte range in the folded text, whole words
    std::size_t end = 0;
  };

  SnippetPhraseMatcher() = default;
  // `phrases` in rank order, each folded, non-empty and distinct.
  explicit SnippetPhraseMatcher(const std::vector<std::string>& phrases);

  // Non-overlapping matches in the order they were taken: by phrase rank,
  // then from left to right.
  std::vector<Match> find_matches(std::string_view folded_text) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t step(std::uint32_t node, std::uint32_t word) const;
  std::uint32_t child(std::uint32_t node, std::uint32_t word) const;

  std::unordered_map<std::string, std::uint32_t> word_ids_;  // every word of every phrase
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;   // (node, word) -> node
  std::vector<std::uint32_t> fail_;         // longest proper suffix that is also a trie node
  std::vector<std::uint32_t> phrase_at_;    // the phrase ending at a node, or kNone
  std::vector<std::uint32_t> next_ending_;  // nearest suffix node where a phrase ends, or kNone
  std::vector<std::uint32_t> phrase_words_; // words in each phrase
};

}  // namespace zunt::snippet_expansion
