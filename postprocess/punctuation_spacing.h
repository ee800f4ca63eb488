#pragma once
// Spacing around punctuation as written text has it: no blank before a
// closing mark, one after a mark that runs into the next word.

#include <string>

namespace zunt::sanitize_detail {

// White space collapsed; no blank before "!", ")", ",", ".", ":", ";", "?",
// "]", "}" or after "(", "[", "{"; one blank after "!", ",", ".", ":", ";",
// "?" when a letter, digit or non-ASCII byte follows at once. Numbers stay
// joined across ".", ":" and "," ("3.50", "10:30", "1,000"), and so do
// addresses, URLs, host names and file names ("notes.txt").
std::string normalize_punctuation_spacing(const std::string& s);

// The same on each line, the number of lines unchanged; empty lines stay
// empty, carriage returns before line feeds go.
std::string normalize_punctuation_spacing_by_line(const std::string& s);

}  // namespace zunt::sanitize_detail
