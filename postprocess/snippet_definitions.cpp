// Reading snippet definitions from the settings the user edits: any member
// may have any type, and one bad snippet must cost only itself.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "os/json_intake.h"
#include "postprocess/snippet_expander.h"
#include "postprocess/snippet_normalization.h"
#include "support/text_utils.h"

namespace zunt::snippet_expansion {
namespace {

using nlohmann::json;

// The int32 bounds widened to 64 bits, so values are clamped before they are narrowed.
constexpr std::int64_t kMinPriority = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxPriority = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp_priority(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, kMinPriority, kMaxPriority));
}

// Leading C-locale blanks, an optional sign, then digits up to the first
// other byte; no digits reads as 0 and too many saturate.
std::int32_t priority_from_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && support::is_ascii_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  std::int64_t magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // Capping at kMaxPriority + 1 stops overflow on long digit runs and still lets a minus sign
    // reach the int32 minimum: "-99999999999" caps at 2147483648, is negated and stays
    // -2147483648.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[pos] - '0'), kMaxPriority + 1);
  }
  return clamp_priority(negative ? -magnitude : magnitude);
}

std::int32_t read_priority(const json& item) {
  const auto member = item.find("priority");
  if (member == item.end()) return 0;
  // Unsigned values are capped before the cast, so values above INT64_MAX cannot wrap negative.
  if (member->is_number_unsigned()) {
    return clamp_priority(static_cast<std::int64_t>(std::min<std::uint64_t>(member->get<std::uint64_t>(), kMaxPriority)));
  }
  if (member->is_number_integer()) return clamp_priority(member->get<std::int64_t>());
  // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2; infinities clamp to the bounds,
  // and NaN gives 0.
  if (member->is_number_float()) {
    const double value = std::trunc(member->get<double>());
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, double(kMinPriority), double(kMaxPriority)));
  }
  if (member->is_string()) return priority_from_text(member->get_ref<const std::string&>());
  return 0;
}

// The phrases a snippet offers, trigger first; values that are not text
// offer nothing.
std::vector<std::string_view> offered_phrases(const json& item) {
  std::vector<std::string_view> phrases;
  const auto trigger = item.find("trigger");
  // The views point into the parsed JSON, so they are valid only while the intake in
  // from_behavior_json lives; they are used within its loop.
  if (trigger != item.end() && trigger->is_string()) phrases.push_back(trigger->get_ref<const std::string&>());
  const auto aliases = item.find("aliases");
  if (aliases != item.end() && aliases->is_array()) {
    for (const json& alias : *aliases) {
      if (alias.is_string()) phrases.push_back(alias.get_ref<const std::string&>());
    }
  }
  return phrases;
}

const json* snippet_array(const json& behavior) {
  if (!behavior.is_object()) return nullptr;
  const auto section = behavior.find("voice_to_text");
  if (section == behavior.end() || !section->is_object()) return nullptr;
  const auto snippets = section->find("snippets");
  if (snippets == section->end() || !snippets->is_array()) return nullptr;
  return &*snippets;
}

}  // namespace

SnippetExpander SnippetExpander::from_behavior_json(const std::string& behavior_json,
                                                    const SnippetUserProfile& profile, bool enabled) {
  SnippetExpander expander;
  expander.enabled_ = enabled;
  // With enabled false or empty settings there are no rules; enabled_ still records the flag, so
  // lock and expand return the text unchanged.
  if (!enabled || behavior_json.empty()) return expander;
  const os::JsonIntake intake = os::parse_untrusted_json(behavior_json);
  if (!intake.ok()) return expander;
  const json* snippets = snippet_array(intake.value);
  if (!snippets) return expander;

  std::unordered_set<std::string> accepted;
  std::uint64_t order = 0;
  for (const json& item : *snippets) {
    if (!item.is_object()) continue;
    const auto on = item.find("enabled");
    // Only a present "enabled" that is exactly true keeps the snippet; a missing member counts as
    // enabled, while false, 1 or "true" skip it.
    if (on != item.end() && !(on->is_boolean() && on->get<bool>())) continue;
    const auto output = item.find("output");
    if (output == item.end() || !output->is_string() || output->get_ref<const std::string&>().empty()) continue;
    auto filled = std::make_shared<const std::string>(
        fill_profile_placeholders(output->get_ref<const std::string&>(), profile));
    // Checked again after filling, because the filled text, not the raw one, decides whether the
    // snippet is kept.
    if (filled->empty()) continue;
    const std::int32_t priority = read_priority(item);
    for (std::string_view offered : offered_phrases(item)) {
      std::string phrase = normalize_text_for_matching(offered, nullptr);
      // A phrase already accepted from an earlier snippet, or earlier within this one, is skipped,
      // so the first offerer keeps it. order counts only accepted phrases, which gives each rule a
      // distinct tie-breaker.
      if (phrase.empty() || !accepted.insert(phrase).second) continue;
      expander.rules_.push_back({std::move(phrase), filled, priority, order++});
    }
  }

  // Ranking puts longer folded phrases first (by byte length), then higher priority, then
  // acceptance order. E.g. "my home address" outranks "home address" whatever their priorities.
  std::sort(expander.rules_.begin(), expander.rules_.end(), [](const Rule& a, const Rule& b) {
    if (a.phrase.size() != b.phrase.size()) return a.phrase.size() > b.phrase.size();
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.order < b.order;
  });
  std::vector<std::string> phrases;
  phrases.reserve(expander.rules_.size());
  for (const Rule& rule : expander.rules_) phrases.push_back(rule.phrase);
  // The matcher receives the phrases in this same order, so a Match::phrase indexes rules_
  // directly.
  expander.matcher_ = SnippetPhraseMatcher(phrases);
  return expander;
}

}  // namespace zunt::snippet_expansion
