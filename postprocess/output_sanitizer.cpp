/*
 * Chains the output cleanup in a fixed order: noise and language-label removal, white space per
 * line or across the whole text, greeting corrections for notes, punctuation spacing except for
 * code, and edge trimming except for notes and code. Each pass after a possible emptying is
 * followed by a trim and an empty check. sanitize_transcript_for_output wraps this and hands back
 * the original text when a bulleted layout would be lost.
 */
#include "postprocess/output_sanitizer.h"

#include <string_view>

#include "desktop/exe_name_normalization.h"
#include "postprocess/greeting_corrections.h"
#include "postprocess/punctuation_spacing.h"
#include "postprocess/text_layout.h"
#include "postprocess/transcript_noise.h"
#include "support/text_utils.h"

namespace zunt {
namespace {

using namespace sanitize_detail;

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Marks that cannot open or close a text: a dangling comma, dash or bracket
// left behind by the passes before.
std::string strip_edge_punctuation(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // After each leading mark, the blanks that follow it go too. ", ; hello" loses the comma, a
  // blank, the semicolon and a blank, leaving "hello".
  while (begin < end && is_one_of(text[begin], "),-:;]}")) {
    ++begin;
    while (begin < end && support::is_ascii_space(text[begin])) ++begin;
  }
  // Trailing marks go the same way: "hello, -" drops "-", then the blank, then ",", leaving
  // "hello".
  while (end > begin && is_one_of(text[end - 1], "(,-:;[{")) {
    --end;
    while (end > begin && support::is_ascii_space(text[end - 1])) --end;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string trim_copy(const std::string& s) { return std::string(support::trim_ascii_space(s)); }

std::string sanitize_for_output(const std::string& text, const std::string& category) {
  if (text.empty()) return {};
  // The category is trimmed and lower-cased, so " Notes " selects the notes path.
  const std::string cat = mac::vtt_detail::to_lower_ascii_copy(trim_copy(category));
  const bool code = cat == "code";
  const bool notes = cat == "notes";
  const bool by_line = code || notes || cat == "document" || cat == "email";

  std::string out = trim_copy(replace_bracketed_noise(text));
  out = trim_copy(remove_noise_word_lines(out));
  out = strip_language_label(out);
  out = by_line ? normalize_whitespace_by_line(out) : normalize_whitespace(out);
  // An input made only of noise ends here as an empty result.
  if (out.empty()) return {};

  if (notes) {
    out = trim_copy(apply_greeting_corrections(trim_copy(out)));
    if (out.empty()) return {};
  }
  if (!code) out = by_line ? normalize_punctuation_spacing_by_line(out) : normalize_punctuation_spacing(out);
  out = trim_copy(out);
  if (!notes && !code) out = strip_edge_punctuation(out);
  return out;
}

std::string sanitize_transcript_for_output(const std::string& text, const std::string& /*language*/,
                                           const std::string& category) {
  if (text.empty()) return {};
  const std::string result = sanitize_for_output(text, category.empty() ? "default" : category);
  // If the input had a multi-line bulleted layout that the result no longer has, the unsanitised
  // input is returned as it was.
  if (has_multiline_bullet_layout(text) && !has_multiline_bullet_layout(result)) return text;
  return result;
}

}  // namespace zunt
