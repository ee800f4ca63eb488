/*
 * Keeps the virtual desktop's windows in one mutex-guarded vector of entries. Each entry pairs the
 * public WindowRecord with the program's hit test, its mouse observer and a front-order stamp. The
 * program's calls (create, show, hide, the setters) and the person's actions (make_key,
 * miniaturize, mouse events) all change the same entries. The id of the key window is kept in key_
 * alongside each record's own key flag, and readers get copies of records. Methods that run the
 * program's callbacks copy what they need under the lock and call them after releasing it, because
 * a callback may call back into the list and the mutex is not recursive.
 */
#include "os/virtual/window_list.h"

#include <algorithm>


namespace os::virtual_desktop {

// Returns copies in creation order, so the caller can read them after the lock is released while
// other threads go on changing the list.
std::vector<WindowRecord> WindowList::windows() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<WindowRecord> records;
  for (const auto& entry : entries_) records.push_back(entry.record);
  return records;
}

std::optional<WindowRecord> WindowList::get(WindowId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Entry* entry = find_locked(id);
  if (entry == nullptr) return std::nullopt;
  return entry->record;
}

// Compares the current title exactly and returns the earliest created entry when several share it.
std::optional<WindowRecord> WindowList::find(const std::string& title) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& entry : entries_) {
    if (entry.record.description.title == title) return entry.record;
  }
  return std::nullopt;
}

std::optional<WindowId> WindowList::key_window() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return key_;
}

// The old key window loses its flag before the new one gets it, so at most one record shows key.
// Making the current key window key again clears and sets the same flag and returns true. A
// refusal leaves the current key window as it is.
bool WindowList::make_key(WindowId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = find_locked(id);
  if (entry == nullptr || !entry->record.description.can_become_key) return false;
  if (key_) {
    if (Entry* previous = find_locked(*key_)) previous->record.key = false;
  }
  entry->record.key = true;
  key_ = id;
  return true;
}

void WindowList::miniaturize(WindowId id) { set_miniaturized(id, true); }

// Worked example for the local point: screen (150, 120) on a frame at (100, 100) gives (50, 20).
// The observer sees every event that reaches a shown, non-miniaturised window, even one that the
// hit test then lets through.
bool WindowList::send_mouse_event(WindowId id, MouseEventKind kind, Point screen_location) {
  HitTest hit_test;
  MouseEventObserver observer;
  Rect frame;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = find_locked(id);
    if (entry == nullptr || !entry->record.visible || entry->record.miniaturized ||
        entry->record.ignores_mouse_events) {
      return false;
    }
    hit_test = entry->hit_test;
    observer = entry->observer;
    frame = entry->record.frame;
  }
  // The program's callbacks run without the lock: they call back into the
  // window list.
  const Point local{screen_location.x - frame.x, screen_location.y - frame.y};
  if (observer) observer(MouseEvent{kind, local});
  // Without a hit test, the window's own size placed at the origin decides, so any point inside
  // the frame counts as a hit.
  const bool hit = hit_test ? hit_test(local) : Rect{0, 0, frame.width, frame.height}.contains(local);
  // make_key takes the mutex itself, so it can only run after the scoped lock above has ended. A
  // window that refuses to become key still reports the hit.
  if (hit && kind == MouseEventKind::left_down) make_key(id);
  return hit;
}

// Collects candidates under the lock, sorts them front to back and only then asks their hit tests,
// without the lock.
std::optional<WindowId> WindowList::window_under(Point screen_location, MouseEventKind kind) const {
  struct Candidate {
    WindowId id;
    int level;
    std::uint64_t front_order;
    HitTest hit_test;
    Rect frame;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& entry : entries_) {
      const auto& record = entry.record;
      if (!record.visible || record.miniaturized || record.ignores_mouse_events) continue;
      if (!record.frame.contains(screen_location)) continue;
      candidates.push_back({record.id, record.description.level, entry.front_order, entry.hit_test, record.frame});
    }
  }
  // Higher level comes first, and on an equal level the larger front_order wins. Levels 0 and 3
  // put the level-3 window first whatever its order; two level-0 windows stamped 4 and 7 put the
  // one stamped 7 first.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.level != b.level ? a.level > b.level : a.front_order > b.front_order;
  });
  const bool press = kind == MouseEventKind::left_down;
  for (const auto& candidate : candidates) {
    // Hit tests are the program's code: asked without the lock.
    const Point local{screen_location.x - candidate.frame.x, screen_location.y - candidate.frame.y};
    // A move, or a window with no hit test, takes the event on the frame check alone. A press that
    // the hit test refuses goes on to the next window below.
    if (!press || !candidate.hit_test || candidate.hit_test(local)) return candidate.id;
  }
  return std::nullopt;
}

// next_id_ and next_front_order_ keep counting, so an id from before a reset never names a window
// created after it.
void WindowList::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.clear();
  key_.reset();
}

// A new window starts hidden with front_order 0, behind every shown window of its level until show
// stamps it.
WindowId WindowList::create(const WindowDescription& description) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry entry;
  entry.record.id = next_id_++;
  entry.record.description = description;
  entry.record.frame = description.content_rect;
  // The id is read back from the vector because `entry` has been moved from.
  entries_.push_back(std::move(entry));
  return entries_.back().record.id;
}

void WindowList::destroy(WindowId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An unknown id erases nothing. key_ is dropped only when it named this window.
  std::erase_if(entries_, [id](const Entry& entry) { return entry.record.id == id; });
  if (key_ == id) key_.reset();
}

// Showing a window that is already shown still raises show_count and moves it to the front of its
// level. The key change runs after the lock ends because make_key locks too, and a window that
// cannot become key is shown without becoming key.
void WindowList::show(WindowId id, bool make_key_window) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = find_locked(id);
    if (entry == nullptr) return;
    entry->record.visible = true;
    ++entry->record.show_count;
    // Each show gets a fresh, larger stamp, and window_under uses it to order windows of the same
    // level.
    entry->front_order = next_front_order_++;
  }
  if (make_key_window) make_key(id);
}

void WindowList::hide(WindowId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = find_locked(id);
  if (entry == nullptr) return;
  entry->record.visible = false;
  entry->record.key = false;
  if (key_ == id) key_.reset();
}

// Bringing a window back sets it visible even when it was hidden before it was miniaturised, and
// it does not restore key.
void WindowList::set_miniaturized(WindowId id, bool miniaturized) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = find_locked(id);
  if (entry == nullptr) return;
  // A miniaturised window stays "visible" to its owner's bookkeeping only
  // after it comes back; in the Dock it is not on screen.
  entry->record.miniaturized = miniaturized;
  if (miniaturized) {
    entry->record.visible = false;
    entry->record.key = false;
    if (key_ == id) key_.reset();
  } else {
    entry->record.visible = true;
  }
}

// Only the current frame changes; description.content_rect keeps its creation value. This setter
// and those below ignore unknown ids.
void WindowList::set_frame(WindowId id, const Rect& frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.frame = frame;
}

void WindowList::set_title(WindowId id, const std::string& title) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.description.title = title;
}

// Takes effect in window_under's ordering at once.
void WindowList::set_level(WindowId id, int level) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.description.level = level;
}

void WindowList::set_ignores_mouse_events(WindowId id, bool ignores) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.ignores_mouse_events = ignores;
}

void WindowList::set_hit_test(WindowId id, HitTest hit_test) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->hit_test = std::move(hit_test);
}

void WindowList::set_mouse_event_observer(WindowId id, MouseEventObserver observer) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->observer = std::move(observer);
}

// The caller must hold mutex_. The returned pointer stays valid only while the lock is held and
// entries_ is unchanged, since push_back or erase can move the entries.
WindowList::Entry* WindowList::find_locked(WindowId id) {
  for (auto& entry : entries_) {
    if (entry.record.id == id) return &entry;
  }
  return nullptr;
}

const WindowList::Entry* WindowList::find_locked(WindowId id) const {
  for (const auto& entry : entries_) {
    if (entry.record.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace os::virtual_desktop
