#include "postprocess/edit_distance.h"

#include <algorithm>
#include <string>
#include <vector>

#include "postprocess/ascii_case.h"

namespace zunt {

std::uint32_t levenshtein_distance(std::string_view a, std::string_view b, std::uint32_t limit) {
  if (limit == 0) return 0;
  const std::size_t la = a.size();
  const std::size_t lb = b.size();
  const std::size_t length_gap = la > lb ? la - lb : lb - la;
  if (length_gap >= limit) return limit;
  if (la == 0 || lb == 0) return static_cast<std::uint32_t>(length_gap);
  // No distance exceeds the longer length, so a larger limit changes nothing
  // and the band below never has to stretch past the row.
  const std::size_t cap = std::min<std::size_t>(limit, std::max(la, lb) + 1);
  const auto saturated = static_cast<std::uint32_t>(cap);

  // Cells outside the band hold `saturated`: their true value is at least
  // their distance from the diagonal, which is at least the cap.
  std::vector<std::uint32_t> previous(lb + 1, saturated);
  std::vector<std::uint32_t> current(lb + 1, saturated);
  for (std::size_t j = 0; j <= std::min(lb, cap); ++j) previous[j] = static_cast<std::uint32_t>(std::min(j, cap));
  for (std::size_t i = 1; i <= la; ++i) {
    const std::size_t low = i > cap ? i - cap : 1;
    const std::size_t high = std::min(lb, i + cap);
    current[low - 1] = low == 1 ? static_cast<std::uint32_t>(std::min(i, cap)) : saturated;
    std::uint32_t row_minimum = current[low - 1];
    for (std::size_t j = low; j <= high; ++j) {
      const std::uint32_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      const std::uint32_t cell = std::min({substitution, current[j - 1] + 1, previous[j] + 1, saturated});
      current[j] = cell;
      row_minimum = std::min(row_minimum, cell);
    }
    if (high < lb) current[high + 1] = saturated;
    if (row_minimum >= saturated) return limit;  // every path already costs too much
    std::swap(previous, current);
  }
  return std::min(previous[lb], limit);
}

bool is_similar_token(std::string_view token, std::string_view target) {
  if (token.empty() || target.empty()) return false;
  const std::size_t longer = std::max(token.size(), target.size());
  const std::size_t shorter = std::min(token.size(), target.size());
  if (longer - shorter > 3) return false;
  const std::string folded_token = fold_ascii_case(token);
  const std::string folded_target = fold_ascii_case(target);
  if (longer > kMaxFuzzyNameBytes) return folded_token == folded_target;
  // d / longer <= 0.2 exactly when 5 * d <= longer.
  const auto allowed = static_cast<std::uint32_t>(longer / 5);
  return levenshtein_distance(folded_token, folded_target, allowed + 1) <= allowed;
}

}  // namespace zunt
