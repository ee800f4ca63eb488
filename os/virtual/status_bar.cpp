/*
 * Keeps the status items, and beside each menu entry's record keeps the action that runs it.
 * Program-side calls add, retitle and replace items under the mutex. choose and
 * press_key_equivalent look only in the first item's menu, copy out the matching action and run it
 * after unlocking. Removed and replaced actions are moved into locals so that they are destroyed
 * after the lock is released.
 */
#include "os/virtual/status_bar.h"

#include <algorithm>


namespace os::virtual_desktop {

std::vector<StatusItemRecord> StatusBar::items() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<StatusItemRecord> records;
  // Only the records are copied out; the actions stay inside.
  for (const auto& item : items_) records.push_back(item.record);
  return records;
}

std::optional<StatusItemRecord> StatusBar::item() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (items_.empty()) return std::nullopt;
  return items_.front().record;
}

bool StatusBar::choose(const std::string& title) {
  return choose_where([&](const StatusMenuEntryRecord& entry) { return entry.title == title; });
}

bool StatusBar::press_key_equivalent(const std::string& key) {
  // An empty key never matches, so entries without a key equivalent can't be chosen by an empty
  // press.
  if (key.empty()) return false;
  return choose_where([&](const StatusMenuEntryRecord& entry) { return entry.key_equivalent == key; });
}

bool StatusBar::choose_where(const std::function<bool(const StatusMenuEntryRecord&)>& matches) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (items_.empty()) return false;
    const Item& item = items_.front();
    // Entries and actions share indices, so entry i runs actions[i]. The first enabled,
    // non-separator match wins, so with two entries titled Quit the earlier one is chosen.
    for (size_t i = 0; i < item.record.entries.size(); ++i) {
      const auto& entry = item.record.entries[i];
      if (entry.separator || !entry.enabled || !matches(entry)) continue;
      action = item.actions[i];
      break;
    }
    // A matching entry whose action is empty counts as no match.
    if (!action) return false;
  }
  // Outside the lock: the action may retitle entries or remove the item.
  action();
  return true;
}

void StatusBar::reset() {
  // Swapping the items out lets their actions be destroyed after the lock is released, and
  // next_id_ keeps counting.
  std::vector<Item> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    dropped.swap(items_);
  }
}

StatusItemId StatusBar::add(double length) {
  std::lock_guard<std::mutex> guard(mutex_);
  Item item;
  item.record.id = next_id_++;
  item.record.length = length;
  items_.push_back(std::move(item));
  // Ids start at 1 and are never reused, even after reset.
  return items_.back().record.id;
}

void StatusBar::remove(StatusItemId id) {
  std::vector<Item> dropped;  // actions are destroyed outside the lock
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = std::find_if(items_.begin(), items_.end(), [id](const Item& item) { return item.record.id == id; });
  // Unknown ids, including ones already removed, are ignored.
  if (it == items_.end()) return;
  dropped.push_back(std::move(*it));
  items_.erase(it);
}

StatusBar::Item* StatusBar::find_locked(StatusItemId id) {
  for (auto& item : items_) {
    if (item.record.id == id) return &item;
  }
  return nullptr;
}

void StatusBar::set_button_image(StatusItemId id, const Image& image) {
  std::lock_guard<std::mutex> guard(mutex_);
  // These setters ignore ids that are not present.
  if (Item* item = find_locked(id)) item->record.button_image = image;
}

void StatusBar::set_button_title(StatusItemId id, const std::string& title) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Item* item = find_locked(id)) item->record.button_title = title;
}

void StatusBar::set_menu(StatusItemId id, const std::string& menu_title, std::vector<StatusMenuEntry> entries) {
  Item replaced;
  std::lock_guard<std::mutex> guard(mutex_);
  Item* item = find_locked(id);
  if (item == nullptr) return;
  // The old actions move into `replaced`, which is declared before the guard, so they are
  // destroyed after unlocking.
  replaced.actions.swap(item->actions);
  item->record.menu_title = menu_title;
  // The new menu replaces the old one whole, and records and actions are pushed together so that
  // their indices line up.
  item->record.entries.clear();
  for (auto& entry : entries) {
    item->record.entries.push_back({entry.title, entry.key_equivalent, entry.separator, entry.enabled, entry.checked});
    item->actions.push_back(std::move(entry.action));
  }
}

void StatusBar::set_entry_title(StatusItemId id, std::size_t index, const std::string& title) {
  std::lock_guard<std::mutex> guard(mutex_);
  Item* item = find_locked(id);
  // An unknown id or an out-of-range index changes nothing, and only the title changes while the
  // action stays.
  if (item != nullptr && index < item->record.entries.size()) item->record.entries[index].title = title;
}

}  // namespace os::virtual_desktop
