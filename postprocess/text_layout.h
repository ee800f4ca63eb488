#pragma once
// White space and line structure of a transcript: collapsing blanks, keeping
// or joining lines, telling a bulleted list.

#include <string>
#include <string_view>

namespace zunt::sanitize_detail {

// Every run of white space becomes one space, line breaks included; nothing
// at either end.
std::string normalize_whitespace(std::string_view s);

// Each line collapsed and trimmed on its own (indentation goes too); a run of
// empty lines becomes one blank line, and none are left at either end.
std::string normalize_whitespace_by_line(const std::string& s);

// A line after the first starts with "- ", "* " or "• ".
bool has_multiline_bullet_layout(const std::string& text);

// Calls `each` with every line of `text` as a string view: split at line
// feeds, one trailing carriage return removed.
template <typename LineFunction>
void for_each_line(const std::string& text, LineFunction each) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t found = text.find('\n', begin);
    const std::size_t end = found == std::string::npos ? text.size() : found;
    std::size_t line_end = end;
    if (line_end > begin && text[line_end - 1] == '\r') --line_end;
    each(std::string_view(text).substr(begin, line_end - begin));
    if (found == std::string::npos) return;
    begin = end + 1;
  }
}

}  // namespace zunt::sanitize_detail
