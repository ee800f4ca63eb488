#pragma once
// The last pass over a transcript that is inserted without the language
// model: it removes what the speech service writes besides the words (sound
// tags, lines of noise words, a language label in front), repairs white space
// and the spacing around punctuation, and trims stray punctuation at the
// ends. The application category decides how lines are kept:
//
//   "code"               lines kept, each collapsed; punctuation untouched
//   "notes"              lines kept; greeting self-corrections rewritten;
//                        punctuation at the ends kept
//   "document", "email"  lines kept
//   anything else        one line
//
// Pure functions of their arguments, for any thread; every input, however
// long or odd, gives a result in time proportional to its length. An empty
// result means nothing is left to insert.

#include <string>

namespace zunt {

// sanitize_for_output, except that a bulleted list that sanitising would
// flatten comes back as it was. An empty category reads as "default"; the
// language takes no part.
std::string sanitize_transcript_for_output(const std::string& text, const std::string& language,
                                           const std::string& category);

// The category is compared trimmed and in lower case.
std::string sanitize_for_output(const std::string& text, const std::string& category);

// Without the ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return) at either end.
std::string trim_copy(const std::string& s);

}  // namespace zunt
