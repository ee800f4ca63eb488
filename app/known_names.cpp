/*
 * Answers membership in the two fixed name lists by an exact, case-sensitive linear comparison; an
 * empty or dotted name never matches, since no entry is empty or holds a dot.
 */
#include "app/known_names.h"

#include <algorithm>
#include <array>

namespace zunt::mac {
namespace {

constexpr std::array<std::string_view, 5> kHotkeyActions = {"voice_to_text", "voice_to_text_unlimited",
                                                            "select_command", "quick_summarize", "speak"};
constexpr std::array<std::string_view, 3> kBehaviorFeatures = {"voice_to_text", "quick_summarize", "select_command"};

}  // namespace

bool is_hotkey_action(std::string_view name) {
  return std::find(kHotkeyActions.begin(), kHotkeyActions.end(), name) != kHotkeyActions.end();
}

bool is_behavior_feature(std::string_view name) {
  return std::find(kBehaviorFeatures.begin(), kBehaviorFeatures.end(), name) != kBehaviorFeatures.end();
}

}  // namespace zunt::mac
