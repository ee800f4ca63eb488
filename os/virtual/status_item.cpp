/*
 * Forwards each status bar call unchanged to the status bar owned by the Desktop singleton, which
 * keeps the items; these functions hold no state of their own.
 */
#include "os/status_item.h"

#include "os/virtual/desktop.h"

namespace os::status_bar {

StatusItemId add_item(double length) { return Desktop::instance().status_bar().add(length); }
void remove_item(StatusItemId item) { Desktop::instance().status_bar().remove(item); }
void set_button_image(StatusItemId item, const Image& image) {
  Desktop::instance().status_bar().set_button_image(item, image);
}
void set_button_title(StatusItemId item, const std::string& title) {
  Desktop::instance().status_bar().set_button_title(item, title);
}
// The entries are taken by value and moved on, so a caller passing an rvalue avoids a copy.
void set_menu(StatusItemId item, const std::string& menu_title, std::vector<StatusMenuEntry> entries) {
  Desktop::instance().status_bar().set_menu(item, menu_title, std::move(entries));
}
void set_entry_title(StatusItemId item, std::size_t index, const std::string& title) {
  Desktop::instance().status_bar().set_entry_title(item, index, title);
}

}  // namespace os::status_bar
