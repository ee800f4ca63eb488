#pragma once
// The windows of the virtual desktop: what the program created, where they
// are, how they were shown, and the person's side of them (miniaturising,
// clicking one to make it key, mouse events over one).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/window.h"

namespace os::virtual_desktop {

struct WindowRecord {
  WindowId id = 0;
  // As created; `title` and `level` follow later changes.
  WindowDescription description;
  Rect frame;
  bool visible = false;
  bool key = false;
  bool miniaturized = false;
  bool ignores_mouse_events = false;
  int show_count = 0;  // how often it was brought in front
};

class WindowList {
 public:
  std::vector<WindowRecord> windows() const;
  std::optional<WindowRecord> get(WindowId id) const;
  // The first open window with this title.
  std::optional<WindowRecord> find(const std::string& title) const;
  std::optional<WindowId> key_window() const;

  // The person's actions.
  // Clicks the window's title: it becomes key unless it refuses. False when
  // it refused (or does not exist).
  bool make_key(WindowId id);
  // The yellow button: the window goes to the Dock.
  void miniaturize(WindowId id);
  // A mouse event at `screen_location` sent to the window (a click, a move
  // over it). True when a view of the window received it; false when the
  // window is hidden, ignores mouse events, or its hit test let the event
  // through. A left-button press on a window that accepts it makes it key.
  bool send_mouse_event(WindowId id, MouseEventKind kind, Point screen_location);
  // The window a mouse event at `screen_location` goes to: the frontmost
  // visible window (highest level, then most recently shown) whose frame
  // holds the point and which does not ignore mouse events. A press must
  // also pass the window's hit test, or it falls through to what lies below;
  // a move needs only the frame. Nullopt when the event belongs to no window
  // of this program.
  std::optional<WindowId> window_under(Point screen_location, MouseEventKind kind) const;

  void reset();

  // The program's side (os/window.h).
  WindowId create(const WindowDescription& description);
  void destroy(WindowId id);
  void show(WindowId id, bool make_key);
  void hide(WindowId id);
  void set_miniaturized(WindowId id, bool miniaturized);
  void set_frame(WindowId id, const Rect& frame);
  void set_title(WindowId id, const std::string& title);
  void set_level(WindowId id, int level);
  void set_ignores_mouse_events(WindowId id, bool ignores);
  void set_hit_test(WindowId id, HitTest hit_test);
  void set_mouse_event_observer(WindowId id, MouseEventObserver observer);

 private:
  struct Entry {
    WindowRecord record;
    HitTest hit_test;
    MouseEventObserver observer;
    std::uint64_t front_order = 0;  // larger: shown more recently
  };
  Entry* find_locked(WindowId id);
  const Entry* find_locked(WindowId id) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::optional<WindowId> key_;
  WindowId next_id_ = 1;  // never reused, also not across resets
  std::uint64_t next_front_order_ = 1;
};

}  // namespace os::virtual_desktop
