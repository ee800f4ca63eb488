#pragma once
// The virtual desktop's menu bar: the status items the program added, what
// their buttons show and what their menus hold. A script opens an item's
// menu and chooses an entry, by clicking it or with its key equivalent, as a
// person would; the entry's action runs on the calling (main) thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/status_item.h"

namespace os::virtual_desktop {

struct StatusMenuEntryRecord {
  std::string title;
  std::string key_equivalent;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
};

struct StatusItemRecord {
  StatusItemId id = 0;
  double length = 0;
  std::string button_title;
  std::optional<Image> button_image;
  std::string menu_title;
  std::vector<StatusMenuEntryRecord> entries;
};

class StatusBar {
 public:
  // The items in the menu bar now, oldest first.
  std::vector<StatusItemRecord> items() const;
  // The first item, when there is one.
  std::optional<StatusItemRecord> item() const;

  // Main thread. Chooses the enabled entry titled `title` in the first
  // item's menu; false when there is none (nothing runs).
  bool choose(const std::string& title);
  // Main thread. Command and `key` while the first item's menu is open.
  bool press_key_equivalent(const std::string& key);

  void reset();
  StatusItemId add(double length);
  void remove(StatusItemId id);
  void set_button_image(StatusItemId id, const Image& image);
  void set_button_title(StatusItemId id, const std::string& title);
  void set_menu(StatusItemId id, const std::string& menu_title, std::vector<StatusMenuEntry> entries);
  void set_entry_title(StatusItemId id, std::size_t index, const std::string& title);

 private:
  struct Item {
    StatusItemRecord record;
    std::vector<std::function<void()>> actions;  // one per entry
  };

  Item* find_locked(StatusItemId id);
  bool choose_where(const std::function<bool(const StatusMenuEntryRecord&)>& matches);

  mutable std::mutex mutex_;
  std::vector<Item> items_;
  StatusItemId next_id_ = 1;
};

}  // namespace os::virtual_desktop
