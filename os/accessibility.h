#pragma once
// Whether this process may read other applications' focused elements and
// post synthetic input, and the reading of those elements.
//
// Elements are plain handles: copying one is free, nothing needs releasing,
// and a handle whose element has gone away answers every read with
// `Status::invalid_element`. Reads may come from any thread; each one is a
// request to another application, which may fail or not answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace os::accessibility {

// `prompt` asks the system to show its grant dialog when not trusted.
bool is_process_trusted(bool prompt = false);

struct Element {
  std::uint64_t id = 0;  // 0 is no element
  explicit operator bool() const { return id != 0; }
  friend bool operator==(const Element&, const Element&) = default;
};

// A stretch of an element's text: where it starts and how long it is.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

enum class Status {
  success,
  failure,
  no_value,               // the attribute exists but holds nothing now
  attribute_unsupported,  // the element has no such attribute
  invalid_element,        // the element is gone
  cannot_complete,        // the application did not answer
  api_disabled,           // this process is not trusted
};

// What an attribute holds: nothing, text, a flag, a range of text or
// another element.
using Value = std::variant<std::monostate, std::string, bool, TextRange, Element>;

struct AttributeRead {
  Status status = Status::failure;
  Value value;

  bool ok() const { return status == Status::success; }
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const bool* flag() const { return std::get_if<bool>(&value); }
  const TextRange* range() const { return std::get_if<TextRange>(&value); }
  const Element* element() const { return std::get_if<Element>(&value); }
};

struct SettableRead {
  Status status = Status::failure;
  bool settable = false;
};

// Attribute names as the accessibility protocol spells them.
namespace attribute {
inline constexpr char focused_ui_element[] = "AXFocusedUIElement";
inline constexpr char focused_window[] = "AXFocusedWindow";
inline constexpr char selected_text[] = "AXSelectedText";
inline constexpr char selected_text_range[] = "AXSelectedTextRange";
inline constexpr char editable[] = "AXEditable";
inline constexpr char role[] = "AXRole";
inline constexpr char value[] = "AXValue";
inline constexpr char title[] = "AXTitle";
inline constexpr char description[] = "AXDescription";
inline constexpr char help[] = "AXHelp";
inline constexpr char parent[] = "AXParent";
}  // namespace attribute

// The element standing for the whole desktop (its focused element is the
// front application's); empty when the system cannot provide it.
Element system_wide_element();
// The element of the running application `pid`; empty when no such
// application runs.
Element application_element(int pid);

AttributeRead copy_attribute_value(Element element, const std::string& attribute);
SettableRead is_attribute_settable(Element element, const std::string& attribute);

}  // namespace os::accessibility
