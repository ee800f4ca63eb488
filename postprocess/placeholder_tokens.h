#pragma once
// The placeholder tokens that stand in for snippet phrases while a text goes
// through the language model: "ZNT_SNIP_" + six decimal digits + "_TOKEN".
// The formatter prompts name that exact pattern as untouchable, and the
// cleanup chain deletes tokens the model left behind.
//
// Matching is a hand-written scan, linear in the text: the text is the
// speech service's or the model's output, and no regular-expression engine
// is run over it here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zunt::snippet_expansion {

inline constexpr std::string_view kTokenPrefix = "ZNT_SNIP_";
inline constexpr std::string_view kTokenSuffix = "_TOKEN";
inline constexpr std::size_t kTokenDigits = 6;
inline constexpr int kMaxTokenNumber = 999999;

// The token for `number` (1 to kMaxTokenNumber), zero-padded to six digits.
std::string make_placeholder_token(int number);

struct TokenSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the token
};

// The first token that starts at or after `from`, as a search for
// ZNT_SNIP_[0-9]{6}_TOKEN would find it; tokens never overlap one another.
std::optional<TokenSpan> find_placeholder_token(std::string_view text, std::size_t from = 0);

bool contains_placeholder_token(const std::string& text);

// Every token removed in one left-to-right pass; whatever stood around a
// token, blanks included, stays.
std::string strip_placeholder_tokens(const std::string& text);

}  // namespace zunt::snippet_expansion
