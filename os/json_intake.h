#pragma once
// The one way the program reads JSON it did not write itself in this run:
// network frames and bodies, files on disk, messages from pages.
//
// The parser itself keeps its own stack, but copying, comparing or dumping
// a parsed value recurses once per level, so a document nested a few
// hundred thousand levels deep (a few hundred kilobytes of brackets) parses
// fine and then overflows the stack wherever it is used. Documents nested
// deeper than `kMaxJsonDepth` are therefore refused before they are parsed,
// by a scan that keeps only a counter. No document of the program comes
// near the bound.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace os {

inline constexpr std::size_t kMaxJsonDepth = 256;

struct JsonIntakeOptions {
  // Accept // and /* */ comments, as the settings files do.
  bool allow_comments = false;
};

struct JsonIntake {
  nlohmann::json value;  // null unless ok()
  // Empty when the text was accepted; otherwise why it was not: "nested
  // deeper than 256 levels", or the parser's description without the text
  // it quotes (which may be a secret).
  std::string error;
  bool ok() const { return error.empty(); }
};

// Never throws.
JsonIntake parse_untrusted_json(std::string_view text, JsonIntakeOptions options = {});

// The deepest nesting of arrays and objects in `text`, read as JSON (with
// comments when asked); stops counting once `limit` is passed. Linear time,
// constant space. Text that is not JSON gets some number the parser then
// refuses anyway.
std::size_t json_nesting_depth(std::string_view text, bool allow_comments, std::size_t limit);

}  // namespace os
