// Snippet definitions and a transcript, split at the first NUL byte. The
// definitions are behavior JSON when they start with "{", else one snippet a
// line: trigger, then after "=" the output, then after another "=" the
// priority text; a trigger may carry aliases after "|".

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "postprocess/placeholder_tokens.h"
#include "postprocess/snippet_expander.h"
#include "support/text_utils.h"

namespace {

using namespace zunt::snippet_expansion;

// Builds behavior JSON from the line format: for example "brb|be right back=Be right back=high"
// gives trigger "brb", alias "be right back", output "Be right back" and priority "high".
std::string behavior_from_lines(std::string_view lines) {
  nlohmann::json snippets = nlohmann::json::array();
  for (const std::string& line : support::split_string(std::string(lines), '\n')) {
    const auto fields = support::split_string(line, '=');
    const auto phrases = support::split_string(fields[0], '|');
    // A line without "=" gets output "x". Each part goes through sanitize_utf8 so the final dump
    // does not meet invalid UTF-8, which the default strict handler would throw on.
    nlohmann::json item = {{"trigger", support::sanitize_utf8(phrases[0])},
                           {"output", fields.size() > 1 ? support::sanitize_utf8(fields[1]) : std::string("x")}};
    for (std::size_t i = 1; i < phrases.size(); ++i) item["aliases"].push_back(support::sanitize_utf8(phrases[i]));
    if (fields.size() > 2) item["priority"] = support::sanitize_utf8(fields[2]);
    snippets.push_back(std::move(item));
  }
  return nlohmann::json{{"voice_to_text", {{"snippets", snippets}}}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a NUL, split is npos: the whole input becomes definitions and the transcript stays
  // empty.
  const std::size_t split = input.find('\0');
  const std::string_view definitions = input.substr(0, split);
  const std::string transcript(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
  const std::string behavior =
      !definitions.empty() && definitions[0] == '{' ? std::string(definitions) : behavior_from_lines(definitions);

  const SnippetUserProfile profile{"Ada", " Lovelace ", "ada@example.org", "{{phone}}", "ZNT_SNIP_000001_TOKEN"};
  const auto expander = SnippetExpander::from_behavior_json(behavior, profile, true);
  const LockedSnippetText locked = expander.lock(transcript);

  std::set<std::string> tokens;
  // Every replacement key must be exactly one placeholder token spanning the whole key, with a
  // non-empty output, unique among the keys and present in the locked text.
  for (const auto& [token, output] : locked.replacements) {
    const auto span = find_placeholder_token(token);
    if (!span || span->begin != 0 || span->end != token.size() || output.empty()) __builtin_trap();
    if (!tokens.insert(token).second || locked.text.find(token) == std::string::npos) __builtin_trap();
  }
  // With no replacements, locking must leave the transcript unchanged.
  if (locked.replacements.empty() && locked.text != transcript) __builtin_trap();
  // Locking and then restoring must give the same text as expanding directly.
  if (expander.expand(transcript) != expander.restore(locked.text, locked)) __builtin_trap();

  // Stripping tokens never lengthens the text, and it leaves text without any token unchanged.
  const std::string stripped = strip_placeholder_tokens(transcript);
  if (stripped.size() > transcript.size()) __builtin_trap();
  if (!contains_placeholder_token(transcript) && stripped != transcript) __builtin_trap();
  return 0;
}
