#pragma once
// How many words a transcript holds, as the cleanup chain counts them to
// decide whether the language model is worth calling.
//
// A word is a maximal run of non-blank bytes (blank: space, tab, line feed,
// vertical tab, form feed, carriage return) that holds an ASCII letter or
// digit or any byte of 0x80 or above. A run of ASCII punctuation alone (a
// dash, an ellipsis, a question mark) is not a word; a run with a non-ASCII
// character is, whatever that character is, since bytes are not decoded.

#include <cstddef>
#include <string_view>

namespace zunt {

std::size_t count_transcript_words(std::string_view text);

}  // namespace zunt
