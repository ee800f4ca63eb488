/*
 * Forwards the os::pasteboard calls to the virtual desktop's pasteboard device; a null type is
 * refused here, with false or nullopt, before the device is reached.
 */
#include "os/pasteboard.h"

#include "os/virtual/desktop.h"

namespace os::pasteboard {

namespace {
virtual_desktop::PasteboardDevice& device() { return Desktop::instance().pasteboard(); }
}  // namespace

bool available() { return device().available(); }
std::int64_t change_count() { return device().change_count(); }
std::int64_t clear_contents() { return device().clear_contents(); }
bool set_string(const std::string& text, const char* type) { return type && device().set_string(text, type); }
std::optional<std::string> string(const char* type) {
  if (!type) return std::nullopt;
  return device().string(type);
}
std::vector<Item> items() { return device().items(); }
bool write_items(const std::vector<Item>& items) { return device().write_items(items); }

}  // namespace os::pasteboard
