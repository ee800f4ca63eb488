// Any text as notes.json: read back as at start-up; the notes it yields
// can be copied and dumped as the next save does (which recurse).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/notes_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = zunt::mac::read_notes_document(text);
  if (document.notes.has_value() == !document.error.empty()) __builtin_trap();
  if (!document.notes) return 0;
  const nlohmann::json list(*document.notes);
  (void)list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
