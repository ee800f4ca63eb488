#pragma once
// The text of notes.json read back into the list of notes.
//
// The file is the user's and may have been edited or damaged by hand, so it
// is read through the bounded JSON intake; comments are accepted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunt::mac {

struct NotesDocument {
  // The entries as they stand, newest first; nullopt when the text is not a
  // notes list.
  std::optional<std::vector<nlohmann::json>> notes;
  // Why not: the intake's reason, or "the notes file does not hold a list".
  std::string error;
};

// Never throws.
NotesDocument read_notes_document(std::string_view text);

}  // namespace zunt::mac
