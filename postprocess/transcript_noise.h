#pragma once
// What the speech service writes into a transcript besides the words spoken:
// sound tags, lines of bare noise words, a language label in front.

#include <string>

namespace zunt::sanitize_detail {

// Every sound tag in brackets or parentheses ("[Music]", "(keyboard
// clicking]", "[risas)") becomes one space, wherever it stands.
std::string replace_bracketed_noise(const std::string& text);

// The noise words of a line that holds nothing but noise words ("Music.",
// "typing typing") go, the punctuation between them stays. A noise word among
// other words is a word ("I like music." is kept whole).
std::string remove_noise_word_lines(const std::string& text);

// The text after a language label at its start ("English: hello" gives
// "hello", "(es) - hola" gives "hola"), trimmed; the text unchanged when it
// has no label or nothing follows the label. A two-letter code is a label
// only in brackets or after "language:", so "No: maybe later" is kept.
std::string strip_language_label(const std::string& text);

}  // namespace zunt::sanitize_detail
