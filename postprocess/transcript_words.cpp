/*
 * Counts words byte by byte. `run_is_word` becomes true once a word byte appears in the current
 * non-blank run, and each blank byte or the end of the text closes the run. For example, "Hi --
 * there" counts 2.
 */
#include "postprocess/transcript_words.h"

namespace zunt {
namespace {

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_word_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::size_t count_transcript_words(std::string_view text) {
  std::size_t words = 0;
  bool run_is_word = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_blank(c)) {
      if (run_is_word) ++words;
      run_is_word = false;
      continue;
    }
    run_is_word = run_is_word || is_word_byte(c);
  }
  if (run_is_word) ++words;
  return words;
}

}  // namespace zunt
