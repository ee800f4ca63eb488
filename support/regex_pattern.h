#pragma once
// A regular expression compiled once and shared by every thread, for text
// that comes from outside the program (transcripts, model answers).
//
// Matching is byte-wise (no UTF mode): a byte of 0x80 or above is never a
// letter, digit or white space, and case folding touches ASCII letters only.
// "$" is the end of the whole text. The grammar is PCRE2's: non-capturing
// groups, lookahead, \b and \s work as in ECMAScript.
//
// Every search runs under a step limit and a backtracking-depth limit, so a
// hostile input costs a bounded amount of work and never the stack. A search
// stopped by a limit is a failure: it is logged once, and the operation
// returns no value, so the caller keeps its text as it was.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class RegexPattern {
 public:
  enum class Case { sensitive, insensitive };

  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  // An invalid pattern is logged here; every operation on it then fails.
  explicit RegexPattern(std::string_view pattern, Case letter_case = Case::sensitive);
  // A pattern written in pieces, so that patterns can share an alternation.
  RegexPattern(std::initializer_list<std::string_view> pieces, Case letter_case = Case::sensitive);
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;

  bool valid() const { return code_ != nullptr; }

  // The leftmost match; no value when there is none or the search failed.
  std::optional<Span> find(std::string_view text) const;

  // Copies of `text` with every match (or the first one) replaced. In the
  // replacement, $1 (or ${1}) stands for a capture group's text, empty when
  // the group took no part; $$ is a dollar sign. No value on failure.
  std::optional<std::string> replace_all(std::string_view text, std::string_view replacement) const;
  std::optional<std::string> replace_first(std::string_view text, std::string_view replacement) const;

 private:
  std::optional<std::string> substitute(std::string_view text, std::string_view replacement, bool global) const;

  void* code_ = nullptr;     // pcre2_code_8
  void* context_ = nullptr;  // pcre2_match_context_8 with the limits
};

}  // namespace support
