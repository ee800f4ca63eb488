#pragma once
// Items in the system menu bar, each with a button (an image or a short
// title) and a menu. Main thread only; entry actions run on the main thread
// when the user chooses the entry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/image.h"

namespace os {

using StatusItemId = std::uint64_t;  // 0 is no item

// The length of a square item, as wide as the menu bar is high.
constexpr double kSquareStatusItemLength = -2.0;

struct StatusMenuEntry {
  std::string title;
  std::string key_equivalent;  // with Command while the menu is open; empty for none
  bool separator = false;
  bool enabled = true;
  bool checked = false;  // the on state, shown with a check mark
  std::function<void()> action;

  static StatusMenuEntry make_separator() {
    StatusMenuEntry entry;
    entry.separator = true;
    entry.enabled = false;
    return entry;
  }
};

namespace status_bar {

StatusItemId add_item(double length);
void remove_item(StatusItemId item);

// The button shows `image` alone, at the image's size.
void set_button_image(StatusItemId item, const Image& image);
void set_button_title(StatusItemId item, const std::string& title);

// Replaces the item's menu. The entries' actions (and what they hold) live
// as long as the menu.
void set_menu(StatusItemId item, const std::string& menu_title, std::vector<StatusMenuEntry> entries);
// Entry at `index` of the item's menu, separators counted.
void set_entry_title(StatusItemId item, std::size_t index, const std::string& title);

}  // namespace status_bar
}  // namespace os
