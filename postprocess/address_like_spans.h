#pragma once
// Where a text holds an e-mail address, a URL, a host name or a file name,
// whose inner punctuation is part of it: "jane@example.com",
// "https://example.com/a?b=1", "example.com/a.b", "notes.txt".

#include <cstddef>
#include <string_view>
#include <vector>

namespace zunt::sanitize_detail {

struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte
};

// In ascending order, not overlapping; one pass over the text. A host or file
// name is told by its last suffix (a common top-level domain or file
// extension in lower case, ".com", ".txt") or by "www." in front; a sentence
// run together after its full stop ("first.second") is none of these. A
// trailing full stop belongs to the sentence, not to the name.
std::vector<TextSpan> find_address_like_spans(std::string_view text);

}  // namespace zunt::sanitize_detail
