/*
 * Keeps the virtual desktop's windows in creation order behind one mutex. Each entry holds the
 * record the program reads, plus its hit test and mouse observer. The os::window functions below
 * turn the program's calls into list operations, and every frame change also tells the web views
 * the window's new size. Readers get copies, and hit tests and observers are copied out and called
 * only after the lock is released, because they may call back into the list. Which window is key
 * is kept both in key_ and in each record's key flag, and the methods that change one also change
 * the other.
 */
#include "os/desktop/window_list.h"

#include <algorithm>

#include "os/desktop.h"

namespace os::desktop {

// Copies of the records, in creation order.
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

// The first match in creation order; hidden and miniaturised windows match too.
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

// False for an unknown id or a window that may not become key. The earlier key window, if it is
// still listed, loses its flag.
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
    // Copies, so that the entry may change or go away while the callbacks run.
    hit_test = entry->hit_test;
    observer = entry->observer;
    frame = entry->record.frame;
  }
  // The program's callbacks run without the lock: they call back into the
  // window list.
  const Point local{screen_location.x - frame.x, screen_location.y - frame.y};
  // The observer sees every event the window receives, whether or not the hit test accepts it.
  if (observer) observer(MouseEvent{kind, local});
  // Without a hit test the whole frame counts. For example, a frame at (100, 200) of 400 by 300
  // and a screen point (150, 260) give the local point (50, 60), which is inside.
  const bool hit = hit_test ? hit_test(local) : Rect{0, 0, frame.width, frame.height}.contains(local);
  // make_key takes the lock itself, and it may still refuse a window that cannot become key.
  if (hit && kind == MouseEventKind::left_down) make_key(id);
  return hit;
}

// Finds the frontmost window that takes the event: a higher level first, then within a level the
// one shown most recently.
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
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // A window of level 3 beats one of level 0 whatever their show order. Between two level-0
    // windows, the one with the larger front_order, which was shown later, wins.
    return a.level != b.level ? a.level > b.level : a.front_order > b.front_order;
  });
  const bool press = kind == MouseEventKind::left_down;
  for (const auto& candidate : candidates) {
    // Hit tests are the program's code: asked without the lock.
    const Point local{screen_location.x - candidate.frame.x, screen_location.y - candidate.frame.y};
    // Only a left press asks the hit tests, so a press that a window refuses falls through to the
    // windows behind it. Other kinds take the frontmost frame that holds the point.
    if (!press || !candidate.hit_test || candidate.hit_test(local)) return candidate.id;
  }
  return std::nullopt;
}

// next_id_ is kept, so windows made after a reset never reuse an earlier id.
void WindowList::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.clear();
  key_.reset();
}

// The frame starts as the description's content rect.
WindowId WindowList::create(const WindowDescription& description) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry entry;
  entry.record.id = next_id_++;
  entry.record.description = description;
  entry.record.frame = description.content_rect;
  entries_.push_back(std::move(entry));
  return entries_.back().record.id;
}

void WindowList::destroy(WindowId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(entries_, [id](const Entry& entry) { return entry.record.id == id; });
  // A destroyed key window leaves no key window.
  if (key_ == id) key_.reset();
}

// Every show raises the window above the others of its level for window_under and counts in
// show_count.
void WindowList::show(WindowId id, bool make_key_window) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = find_locked(id);
    if (entry == nullptr) return;
    entry->record.visible = true;
    ++entry->record.show_count;
    entry->front_order = next_front_order_++;
  }
  // Called after the lock is released: make_key locks mutex_ itself, and std::mutex cannot be
  // locked twice by one thread.
  if (make_key_window) make_key(id);
}

void WindowList::hide(WindowId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = find_locked(id);
  if (entry == nullptr) return;
  // A hidden window cannot stay key.
  entry->record.visible = false;
  entry->record.key = false;
  if (key_ == id) key_.reset();
}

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

void WindowList::set_frame(WindowId id, const Rect& frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.frame = frame;
}

void WindowList::set_title(WindowId id, const std::string& title) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.description.title = title;
}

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

// The caller must hold mutex_. The search is linear, by id.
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

}  // namespace os::desktop

namespace os::window {
namespace {

desktop::WindowList& list() { return Desktop::instance().windows(); }

// For example, spans from 0 to 100 and from 60 to 200 overlap by 40. Edges that only touch give 0,
// which counts as no overlap.
double overlap_area(const Rect& a, const Rect& b) {
  const double width = std::min(a.max_x(), b.max_x()) - std::max(a.x, b.x);
  const double height = std::min(a.max_y(), b.max_y()) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// Views that resize with their window follow every frame change.
void apply_frame(WindowId id, const Rect& frame) {
  list().set_frame(id, frame);
  // The frame goes into the list first, then the web views learn the new size.
  Desktop::instance().web_views().window_resized(id, frame.size());
}

}  // namespace

WindowId create(const WindowDescription& description) { return list().create(description); }

void destroy(WindowId id) {
  // Releasing a window releases the views it holds.
  Desktop::instance().web_views().window_closed(id);
  // The views are told while the window's entry still exists.
  list().destroy(id);
}

// Showing also makes the window key, if it may become key.
void show(WindowId id) { list().show(id, /*make_key=*/true); }
void show_without_activating(WindowId id) { list().show(id, /*make_key=*/false); }
void hide(WindowId id) { list().hide(id); }

bool is_visible(WindowId id) {
  auto record = list().get(id);
  return record && record->visible;
}

bool is_key(WindowId id) {
  auto record = list().get(id);
  return record && record->key;
}

void miniaturize(WindowId id) { list().set_miniaturized(id, true); }

// The check matters: set_miniaturized(false) would make a hidden window that was never
// miniaturised visible.
void deminiaturize(WindowId id) {
  if (is_miniaturized(id)) list().set_miniaturized(id, false);
}

bool is_miniaturized(WindowId id) {
  auto record = list().get(id);
  return record && record->miniaturized;
}

// Centres the window across the visible frame and places it two thirds of the free height down
// from area.y. A 275-high window in an 875-high area gets y = area.y + 400. A window that overlaps
// no screen is placed on the main screen.
void center(WindowId id) {
  auto record = list().get(id);
  if (!record) return;
  auto on = screen(id);
  if (!on) on = os::screen::main();
  if (!on) return;
  const Rect& area = on->visible_frame;
  Rect frame = record->frame;
  frame.x = area.x + (area.width - frame.width) / 2;
  frame.y = area.y + (area.height - frame.height) * 2 / 3;
  apply_frame(id, frame);
}

// An unknown window gives an empty Rect.
Rect frame(WindowId id) {
  auto record = list().get(id);
  return record ? record->frame : Rect{};
}

void set_frame(WindowId id, const Rect& frame) {
  // Unknown ids change nothing, so the web views are never told about a window the list does not
  // hold.
  if (list().get(id)) apply_frame(id, frame);
}

void set_frame_origin(WindowId id, Point origin) {
  auto record = list().get(id);
  if (!record) return;
  Rect frame = record->frame;
  frame.x = origin.x;
  frame.y = origin.y;
  apply_frame(id, frame);
}

// The origin stays, and the whole frame takes the new size.
void set_content_size(WindowId id, Size size) {
  auto record = list().get(id);
  if (!record) return;
  Rect frame = record->frame;
  frame.width = size.width;
  frame.height = size.height;
  apply_frame(id, frame);
}

void set_title(WindowId id, const std::string& title) { list().set_title(id, title); }
void set_level(WindowId id, int level) { list().set_level(id, level); }

// 0 for an unknown window.
int level(WindowId id) {
  auto record = list().get(id);
  return record ? record->description.level : 0;
}

void set_ignores_mouse_events(WindowId id, bool ignores) { list().set_ignores_mouse_events(id, ignores); }

bool ignores_mouse_events(WindowId id) {
  auto record = list().get(id);
  return record && record->ignores_mouse_events;
}

// The screen the window overlaps most wins. A tie keeps the earlier screen, because only a
// strictly larger area replaces it. A window that overlaps no screen gets nullopt.
std::optional<Screen> screen(WindowId id) {
  auto record = list().get(id);
  if (!record) return std::nullopt;
  std::optional<Screen> best;
  double best_area = 0;
  for (const auto& candidate : os::screen::all()) {
    const double area = overlap_area(record->frame, candidate.frame);
    if (area > best_area) {
      best_area = area;
      best = candidate;
    }
  }
  return best;
}

void set_hit_test(WindowId id, HitTest hit_test) { list().set_hit_test(id, std::move(hit_test)); }

void set_mouse_event_observer(WindowId id, MouseEventObserver observer) {
  list().set_mouse_event_observer(id, std::move(observer));
}

// An unknown window gives false without asking the mouse for a drag.
bool perform_drag(WindowId id) { return list().get(id) && Desktop::instance().mouse().begin_window_drag(id); }

}  // namespace os::window
