#include "postprocess/greeting_corrections.h"

#include <initializer_list>
#include <string_view>

#include "support/regex_pattern.h"

namespace zunt::sanitize_detail {
namespace {

using support::RegexPattern;

// Group 1 is the greeting with its blank, group 2 the name first said.
constexpr std::string_view kGreetingAndName =
    R"re(^\s*((?:hey|hi|hello)\s+)([A-Za-z][A-Za-z'\-]*)\s*(?:,\s*)?)re";

constexpr std::string_view kWhoAmITalkingTo = R"re(who\s+am\s+i\s+talking\s+to\??[\s,.!?]*)re";

// Group 3, the name meant: capitalised whatever the letter case of the rest
// of the pattern, and not "I", "I'm" or "I'll".
constexpr std::string_view kNewName =
    R"re(((?!(?-i:I)(?![A-Za-z]))(?-i:[A-Z])[A-Za-z'\-]*)\s*[,.!?]*\s*)re";

const RegexPattern& corrected_name() {
  static const RegexPattern pattern(
      {kGreetingAndName,
              R"re((?:(?:wait|no\s+wait|hold\s+on|scratch\s+that|actually|correction|i\s+mean|i\s+meant|no\s+sorry)re"
              R"re(|sorry|rather|or\s+rather|no)[\s,.!?]*)+(?:)re",
              kWhoAmITalkingTo, ")?", kNewName},
      RegexPattern::Case::insensitive);
  return pattern;
}

const RegexPattern& asked_name() {
  static const RegexPattern pattern({kGreetingAndName, "(?:", kWhoAmITalkingTo, ")+", kNewName},
                                    RegexPattern::Case::insensitive);
  return pattern;
}

// Group 1 is the greeting up to its comma.
const RegexPattern& filler_after_name() {
  static const RegexPattern pattern(
      R"re(^\s*((?:hey|hi|hello)\s+[A-Za-z][A-Za-z'\-]*\s*,\s*)(?:no[\s,.!?]*)?)re"
      R"re((?:i\s+mean|i\s+meant|wait|hold\s+on|scratch\s+that|actually|correction|no\s+sorry|sorry|rather)re"
      R"re(|or\s+rather)\b[\s,.!?]*)re",
      RegexPattern::Case::insensitive);
  return pattern;
}

}  // namespace

std::string apply_greeting_corrections(const std::string& text) {
  std::string result = corrected_name().replace_first(text, "$1$3, ").value_or(text);
  result = asked_name().replace_first(result, "$1$3, ").value_or(result);
  return filler_after_name().replace_first(result, "$1").value_or(result);
}

}  // namespace zunt::sanitize_detail
