#pragma once
// Edit distances for recognising near-miss spellings of the user's name and
// address. Bytes, not characters; callers fold letter case first where it
// should not count.

#include <cstdint>
#include <limits>
#include <string_view>

namespace zunt {

// Levenshtein distance with unit costs, or `limit` when the distance is
// `limit` or more. Callers only ever ask "fewer than k edits?", so the work
// is kept to a band of 2*limit+1 cells per row: O(len(a) * limit) time and
// O(len(b)) memory, which keeps a hostile long word cheap.
std::uint32_t levenshtein_distance(std::string_view a, std::string_view b,
                                   std::uint32_t limit = std::numeric_limits<std::uint32_t>::max());

// Whether `token` reads as a misspelling of `target`, ignoring ASCII letter
// case: at most one edit per five bytes of the longer string and lengths at
// most 3 apart, so names of up to 4 bytes must match exactly. Names longer
// than kMaxFuzzyNameBytes must match exactly too (apart from case): no
// person's name is that long, and the edit budget would grow with it.
inline constexpr std::size_t kMaxFuzzyNameBytes = 64;
bool is_similar_token(std::string_view token, std::string_view target);

}  // namespace zunt
