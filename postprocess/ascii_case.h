#pragma once
// Letter case as the "C" locale sees it: only A-Z change, byte by byte, so
// UTF-8 text keeps its length and every byte offset.

#include <string>
#include <string_view>

namespace zunt {

inline char fold_ascii_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string fold_ascii_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = fold_ascii_char(c);
  return folded;
}

}  // namespace zunt
