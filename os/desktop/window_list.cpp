#include "os/desktop/window_list.h"

#include <algorithm>

#include "os/desktop.h"

namespace os::desktop {

std::vector<WindowRecord> WindowList::windows() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return windows_;
}

std::optional<WindowRecord> WindowList::find(const std::string& title) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& record : windows_) {
    if (record.description.title == title) return record;
  }
  return std::nullopt;
}

void WindowList::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  windows_.clear();
}

WindowId WindowList::create(const WindowDescription& description) {
  std::lock_guard<std::mutex> guard(mutex_);
  WindowRecord record;
  record.id = next_id_++;
  record.description = description;
  windows_.push_back(record);
  return record.id;
}

void WindowList::destroy(WindowId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(windows_, [id](const WindowRecord& record) { return record.id == id; });
}

void WindowList::set_visible(WindowId id, bool visible) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& record : windows_) {
    if (record.id != id) continue;
    record.visible = visible;
    if (visible) ++record.show_count;
  }
}

bool WindowList::visible(WindowId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& record : windows_) {
    if (record.id == id) return record.visible;
  }
  return false;
}

}  // namespace os::desktop

namespace os::window {

WindowId create(const WindowDescription& description) { return Desktop::instance().windows().create(description); }
void destroy(WindowId id) { Desktop::instance().windows().destroy(id); }
void show(WindowId id) { Desktop::instance().windows().set_visible(id, true); }
void hide(WindowId id) { Desktop::instance().windows().set_visible(id, false); }
bool is_visible(WindowId id) { return Desktop::instance().windows().visible(id); }

}  // namespace os::window
