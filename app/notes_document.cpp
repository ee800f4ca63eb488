/*
 * Parses the notes text through the untrusted-JSON intake with comments allowed, then returns the
 * top-level array's elements or the reason the text was refused.
 */
#include "app/notes_document.h"

#include <iterator>
#include <utility>

#include "os/json_intake.h"

namespace zunt::mac {

NotesDocument read_notes_document(std::string_view text) {
  auto intake = os::parse_untrusted_json(text, {.allow_comments = true});
  if (!intake.ok()) return {.notes = std::nullopt, .error = std::move(intake.error)};
  if (!intake.value.is_array()) return {.notes = std::nullopt, .error = "the notes file does not hold a list"};
  // Moving the elements out avoids copying every note; the intake is local and not read again.
  auto& list = intake.value.get_ref<nlohmann::json::array_t&>();
  return {.notes = std::vector<nlohmann::json>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())),
          .error = {}};
}

}  // namespace zunt::mac
