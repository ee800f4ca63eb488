/*
 * Makes, finds and removes the placeholders "ZNT_SNIP_" + six digits + "_TOKEN" by plain string
 * scanning. strip_placeholder_tokens calls find_placeholder_token left to right, each search
 * starting at the end of the last token found.
 */
#include "postprocess/placeholder_tokens.h"

namespace zunt::snippet_expansion {

std::string make_placeholder_token(int number) {
  std::string digits = std::to_string(number);
  // For example, 42 gives "000042" and so "ZNT_SNIP_000042_TOKEN". A number of seven or more
  // digits is not cut down.
  if (digits.size() < kTokenDigits) digits.insert(0, kTokenDigits - digits.size(), '0');
  std::string token;
  token.reserve(kTokenPrefix.size() + digits.size() + kTokenSuffix.size());
  token += kTokenPrefix;
  token += digits;
  token += kTokenSuffix;
  return token;
}

std::optional<TokenSpan> find_placeholder_token(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const std::size_t begin = text.find(kTokenPrefix, from);
    if (begin == std::string_view::npos) return std::nullopt;
    std::size_t pos = begin + kTokenPrefix.size();
    const std::size_t digits_begin = pos;
    while (pos < text.size() && pos - digits_begin < kTokenDigits && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos - digits_begin == kTokenDigits && text.substr(pos, kTokenSuffix.size()) == kTokenSuffix) {
      return TokenSpan{begin, pos + kTokenSuffix.size()};
    }
    // No token starts inside the prefix just read ("ZNT_SNIP_" has no
    // border), so the search resumes after its first byte.
    from = begin + 1;
  }
  return std::nullopt;
}

bool contains_placeholder_token(const std::string& text) { return find_placeholder_token(text).has_value(); }

std::string strip_placeholder_tokens(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (const auto token = find_placeholder_token(text, copied)) {
    // Copies the bytes between the previous token's end and this token's start. Each search starts
    // at a token's end, so matches never overlap.
    out.append(text, copied, token->begin - copied);
    copied = token->end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace zunt::snippet_expansion
