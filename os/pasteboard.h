#pragma once
// The general pasteboard: what copy and paste exchange between applications.
//
// It holds a list of items; each item offers its content under one or more
// types (plain text, rich text, an image, ...), and a type may be announced
// without data. The change count moves whenever the contents are cleared,
// which every writer does before writing, so a writer can tell later whether
// anybody wrote after it. Callable from any thread; the program keeps its
// pasteboard work on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os::pasteboard {

inline constexpr char plain_text_type[] = "public.utf8-plain-text";

struct Representation {
  std::string type;
  std::optional<std::string> data;  // absent: announced, never provided
  friend bool operator==(const Representation&, const Representation&) = default;
};
using Item = std::vector<Representation>;

// False when the system gives this process no general pasteboard.
bool available();

std::int64_t change_count();
// Empties the pasteboard and takes ownership of it; returns the new count.
std::int64_t clear_contents();
// Puts `text` under `type` on the first item (making one when there is
// none). False when the write was refused.
bool set_string(const std::string& text, const char* type = plain_text_type);
// The text under `type` of the first item that has it.
std::optional<std::string> string(const char* type = plain_text_type);
std::vector<Item> items();
// Appends the items; false when the write was refused.
bool write_items(const std::vector<Item>& items);

}  // namespace os::pasteboard
