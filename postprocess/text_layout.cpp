/*
 * Normalises white space, either over a whole string or line by line, and tells whether a text has
 * bullet lines after its first line. The per-line form splits the text with for_each_line and
 * collapses each line through normalize_whitespace.
 */
#include "postprocess/text_layout.h"

#include <string_view>

#include "support/text_utils.h"

namespace zunt::sanitize_detail {

std::string normalize_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool after_space = false;
  for (char c : s) {
    const bool space = support::is_ascii_space(c);
    if (!space) {
      out += c;
    } else if (!after_space) {
      out += ' ';
    }
    // The flag records whether the previous byte was blank, so a run of blanks writes one space.
    // The trim then drops the space a run leaves at either end: "  a \t b" gives "a b".
    after_space = space;
  }
  return std::string(support::trim_ascii_space(out));
}

std::string normalize_whitespace_by_line(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool seen_text = false;
  bool blank_written = false;
  for_each_line(s, [&](std::string_view raw) {
    const std::string line = normalize_whitespace(raw);
    if (!line.empty()) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += line;
      seen_text = true;
      blank_written = false;
    } else if (seen_text && !blank_written) {
      if (out.back() != '\n') out += '\n';
      out += '\n';
      blank_written = true;
    }
  });
  // Removes a blank line left at the end by trailing empty lines.
  return std::string(support::trim_ascii_space(out));
}

bool has_multiline_bullet_layout(const std::string& text) {
  // Each marker starts with '\n', so a bullet on the first line does not count.
  for (std::string_view bullet : {"\n- ", "\n* ", "\n\xE2\x80\xA2 "}) {
    if (text.find(bullet) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zunt::sanitize_detail
