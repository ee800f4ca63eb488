/*
 * Keeps the virtual pasteboard's items and change count under mutex_, with test-side setters and
 * the calls the program makes through os::pasteboard. Copying, clearing and writing call
 * notify_changed after the lock is released. A count of refused writes makes the program's next
 * set_string or write_items calls fail without changing anything.
 */
#include "os/virtual/pasteboard_device.h"


namespace os::virtual_desktop {

void PasteboardDevice::copy_text(const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces everything with one item holding a single plain-text representation, as a person's
    // copy would.
    items_ = {{{pasteboard::plain_text_type, text}}};
    ++change_count_;
  }
  notify_changed();
}

void PasteboardDevice::copy_items(const std::vector<pasteboard::Item>& items) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    items_ = items;
    ++change_count_;
  }
  notify_changed();
}

std::vector<pasteboard::Item> PasteboardDevice::items() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return items_;
}

std::optional<std::string> PasteboardDevice::text() const { return string(pasteboard::plain_text_type); }

std::int64_t PasteboardDevice::change_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return change_count_;
}

void PasteboardDevice::set_available(bool available) {
  std::lock_guard<std::mutex> guard(mutex_);
  available_ = available;
}

void PasteboardDevice::refuse_next_writes(int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  refused_writes_ = count;
}

void PasteboardDevice::set_change_observer(std::function<void()> observer) {
  std::lock_guard<std::mutex> guard(mutex_);
  observer_ = std::move(observer);
}

void PasteboardDevice::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  items_.clear();
  // The count still moves on, so a program polling it notices the cleared pasteboard.
  ++change_count_;
  available_ = true;
  refused_writes_ = 0;
  observer_ = nullptr;
}

bool PasteboardDevice::available() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return available_;
}

std::int64_t PasteboardDevice::clear_contents() {
  std::int64_t count;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    items_.clear();
    // Returns the count as it stands after this change.
    count = ++change_count_;
  }
  notify_changed();
  return count;
}

bool PasteboardDevice::take_write_permission_locked() {
  // E.g. refuse_next_writes(2) makes the next two writes return false and the third succeed.
  if (refused_writes_ <= 0) return true;
  --refused_writes_;
  return false;
}

bool PasteboardDevice::set_string(const std::string& text, const std::string& type) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!take_write_permission_locked()) return false;
    // An empty pasteboard gets one item to write into; only the first item is ever changed here.
    if (items_.empty()) items_.emplace_back();
    auto& item = items_.front();
    bool replaced = false;
    for (auto& representation : item) {
      if (representation.type != type) continue;
      representation.data = text;
      replaced = true;
    }
    // Every representation of that type is overwritten; a type not yet present is appended.
    if (!replaced) item.push_back({type, text});
  }
  notify_changed();
  return true;
}

std::optional<std::string> PasteboardDevice::string(const std::string& type) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& item : items_) {
    for (const auto& representation : item) {
      // Returns the first representation of that type that holds data, searching the items in
      // order.
      if (representation.type == type && representation.data) return representation.data;
    }
  }
  return std::nullopt;
}

bool PasteboardDevice::write_items(const std::vector<pasteboard::Item>& items) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!take_write_permission_locked()) return false;
    // Appends to the items already there rather than replacing them.
    items_.insert(items_.end(), items.begin(), items.end());
  }
  notify_changed();
  return true;
}

void PasteboardDevice::notify_changed() {
  std::function<void()> observer;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The observer is copied and called outside the lock, so it can read the device without
    // deadlocking on mutex_.
    observer = observer_;
  }
  if (observer) observer();
}

}  // namespace os::virtual_desktop
