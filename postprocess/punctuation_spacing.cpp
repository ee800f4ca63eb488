/*
 * Normalizes spacing around punctuation in two passes. join_closing_marks collapses white space
 * and pulls closing marks and bracket contents tight. space_after_marks then inserts one blank
 * after a sentence mark that runs into a word, except inside spans from find_address_like_spans
 * and inside digit-separated numbers, and the result is trimmed. The by-line variant applies this
 * to each line from for_each_line.
 */
#include "postprocess/punctuation_spacing.h"

#include <string_view>

#include "postprocess/address_like_spans.h"
#include "postprocess/text_layout.h"
#include "support/text_utils.h"

namespace zunt::sanitize_detail {
namespace {

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_a_word(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || byte >= 0x80;
}

// White space only marks where a blank may go; it never stands before a
// closing mark or after an opening bracket.
std::string join_closing_marks(std::string_view s) {
  std::string p;
  p.reserve(s.size() + 8);
  bool space_before = false;
  for (char c : s) {
    if (support::is_ascii_space(c)) {
      space_before = true;
      continue;
    }
    // A closing mark drops blanks already emitted and also the pending one, since space_before is
    // reset below, so "a , b" becomes "a, b".
    if (is_one_of(c, "!),.:;?]}")) {
      while (!p.empty() && p.back() == ' ') p.pop_back();
    } else if (space_before && !p.empty() && !is_one_of(p.back(), "([{")) {
      p += ' ';
    }
    p += c;
    space_before = false;
  }
  return p;
}

std::string space_after_marks(const std::string& p) {
  const std::vector<TextSpan> spans = find_address_like_spans(p);
  std::size_t next_span = 0;
  std::string q;
  q.reserve(p.size() + 8);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    q += c;
    if (i + 1 >= p.size() || !is_one_of(c, "!,.:;?") || !starts_a_word(p[i + 1])) continue;
    while (next_span < spans.size() && spans[next_span].end <= i + 1) ++next_span;
    // Spans ending at or before the next character are passed for good, as i only grows. The mark
    // lies inside a name when the first remaining span starts at or before it, because that span
    // also reaches past i + 1.
    const bool inside_name = next_span < spans.size() && spans[next_span].begin <= i;
    // E.g. "3.50" keeps its dot joined, but "end.5" becomes "end. 5" because the byte before the
    // dot is not a digit.
    const bool inside_number = is_one_of(c, ".:,") && i > 0 && is_digit(p[i - 1]) && is_digit(p[i + 1]);
    if (!inside_name && !inside_number) q += ' ';
  }
  return q;
}

}  // namespace

std::string normalize_punctuation_spacing(const std::string& s) {
  return std::string(support::trim_ascii_space(space_after_marks(join_closing_marks(s))));
}

std::string normalize_punctuation_spacing_by_line(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  bool first = true;
  for_each_line(s, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    if (!line.empty()) out += normalize_punctuation_spacing(std::string(line));
  });
  return out;
}

}  // namespace zunt::sanitize_detail
