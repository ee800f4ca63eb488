/*
 * Implements window functions over the Desktop's WindowList. Frame changes go through apply_frame,
 * which also tells the web view device, so views that resize with their window follow. Destroying
 * a window first releases its web views. Queries on an unknown window fall back to false, 0 or an
 * empty Rect, and screen picks the screen a window overlaps most.
 */
#include "os/window.h"

#include "os/virtual/desktop.h"

namespace os::window {
namespace {

virtual_desktop::WindowList& list() { return Desktop::instance().windows(); }

// Gives zero when the rectangles do not overlap or only touch. For example, (0,0,100,100) and
// (50,50,100,100) overlap by 50 by 50, giving 2500.
double overlap_area(const Rect& a, const Rect& b) {
  const double width = std::min(a.max_x(), b.max_x()) - std::max(a.x, b.x);
  const double height = std::min(a.max_y(), b.max_y()) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// Views that resize with their window follow every frame change.
void apply_frame(WindowId id, const Rect& frame) {
  list().set_frame(id, frame);
  Desktop::instance().web_views().window_resized(id, frame.size());
}

}  // namespace

WindowId create(const WindowDescription& description) { return list().create(description); }

void destroy(WindowId id) {
  // Releasing a window releases the views it holds.
  Desktop::instance().web_views().window_closed(id);
  list().destroy(id);
}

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

void deminiaturize(WindowId id) {
  // Calls into the list only when the window is miniaturized, so an unknown or normal window is
  // left alone.
  if (is_miniaturized(id)) list().set_miniaturized(id, false);
}

bool is_miniaturized(WindowId id) {
  auto record = list().get(id);
  return record && record->miniaturized;
}

void center(WindowId id) {
  auto record = list().get(id);
  if (!record) return;
  auto on = screen(id);
  // A window overlapping no screen is centred on the main screen instead.
  if (!on) on = os::screen::main();
  if (!on) return;
  const Rect& area = on->visible_frame;
  Rect frame = record->frame;
  frame.x = area.x + (area.width - frame.width) / 2;
  // The y offset is two thirds of the free height rather than half: area y 0 and height 900 with a
  // 300-high frame give y 400.
  frame.y = area.y + (area.height - frame.height) * 2 / 3;
  apply_frame(id, frame);
}

Rect frame(WindowId id) {
  auto record = list().get(id);
  return record ? record->frame : Rect{};
}

void set_frame(WindowId id, const Rect& frame) {
  // Frames of unknown windows are not set, so the web view device is not told either.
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

int level(WindowId id) {
  auto record = list().get(id);
  return record ? record->description.level : 0;
}

void set_ignores_mouse_events(WindowId id, bool ignores) { list().set_ignores_mouse_events(id, ignores); }

bool ignores_mouse_events(WindowId id) {
  auto record = list().get(id);
  return record && record->ignores_mouse_events;
}

std::optional<Screen> screen(WindowId id) {
  auto record = list().get(id);
  if (!record) return std::nullopt;
  std::optional<Screen> best;
  double best_area = 0;
  for (const auto& candidate : os::screen::all()) {
    const double area = overlap_area(record->frame, candidate.frame);
    // The comparison is strictly greater, so ties keep the earlier screen, and a window
    // overlapping no screen gives nullopt.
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

// A drag starts only for an existing window, and the mouse decides whether it begins.
bool perform_drag(WindowId id) { return list().get(id) && Desktop::instance().mouse().begin_window_drag(id); }

}  // namespace os::window
