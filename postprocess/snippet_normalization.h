#pragma once
// The folded form in which snippet phrases are matched: letter case, common
// Latin accents (precomposed or as combining marks), ASCII punctuation and
// spacing do not count, so "My  Address," and "my address" read alike.
//
// The result holds lower-case ASCII letters, digits and "_", unchanged
// non-ASCII characters (also word characters: a no-break space or a curly
// apostrophe does not separate words), and single blanks between words,
// none at either end. Input is read as UTF-8; a byte that does not start a
// well-formed sequence counts as the code point of its own value, so
// Latin-1 text folds as well.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zunt::snippet_expansion {

// With `offsets`, it receives one entry per result byte, the offset in
// `text` of the character that produced it (a separator blank: the first
// separator of its run), plus one entry past the end: where the text after
// the last word character and its combining marks begins (text.size() when
// nothing follows). So every word of the result, the last one included,
// maps back to a source span that ends before the punctuation after it.
std::string normalize_text_for_matching(std::string_view text, std::vector<std::size_t>* offsets);

}  // namespace zunt::snippet_expansion
