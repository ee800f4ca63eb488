#pragma once
// Native windows and panels: created, placed, shown, hidden and closed by
// their owner on the main thread. A handle of 0 is no window; operations on
// a window that does not exist (any more) do nothing and answer empty.
//
// Frames are in screen coordinates (see os/geometry.h). A window's content
// fills its whole frame: title bars take no room of their own here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "os/geometry.h"
#include "os/screen.h"

namespace os {

using WindowId = std::uint64_t;

// The window's frame and its title-bar buttons.
struct WindowStyle {
  bool titled = true;
  bool closable = true;
  bool miniaturizable = true;
  bool resizable = true;
  // The content reaches under a (transparent) title bar.
  bool full_size_content_view = false;
  // A panel that does not activate the application when clicked.
  bool non_activating_panel = false;
  friend bool operator==(const WindowStyle&, const WindowStyle&) = default;
};

// Where the window appears across desktops (Spaces) and window cycling.
struct CollectionBehavior {
  bool joins_all_spaces = false;
  bool stationary = false;
  bool ignores_cycle = false;
  friend bool operator==(const CollectionBehavior&, const CollectionBehavior&) = default;
};

struct WindowDescription {
  std::string title;
  Rect content_rect;
  WindowStyle style;
  bool panel = false;
  // False for a window that refuses to become the key window (it never
  // takes the keyboard focus, whoever asks).
  bool can_become_key = true;
  bool floating_panel = false;
  bool becomes_key_only_if_needed = false;
  bool accepts_mouse_moved_events = false;
  bool title_hidden = false;
  bool titlebar_transparent = false;
  bool standard_buttons_hidden = false;
  // False: closing only orders the window out; it lives until destroyed.
  bool released_when_closed = true;
  bool opaque = true;
  bool clear_background = false;
  bool has_shadow = true;
  int level = 0;  // 0 normal; higher floats above
  CollectionBehavior collection_behavior;
};

enum class MouseEventKind { left_down, left_up, left_dragged, moved };

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::moved;
  // In the window's own coordinates: origin at its bottom-left corner.
  Point location_in_window;
};

// Asked which clicks the window's content takes: `local` is in the content's
// coordinates (origin bottom-left); false means no view receives the event.
using HitTest = std::function<bool(Point local)>;
// Sees every mouse event sent to the window, before the window dispatches it.
using MouseEventObserver = std::function<void(const MouseEvent& event)>;

namespace window {

WindowId create(const WindowDescription& description);
// Closes the window and releases it.
void destroy(WindowId id);

// Makes the window visible in front of the others and the key window when it
// accepts that.
void show(WindowId id);
// Visible in front of the others even while the application is inactive;
// which window is key does not change.
void show_without_activating(WindowId id);
void hide(WindowId id);
bool is_visible(WindowId id);
bool is_key(WindowId id);

void miniaturize(WindowId id);
void deminiaturize(WindowId id);
bool is_miniaturized(WindowId id);

// Centred horizontally on its screen's visible frame, a little above the
// middle.
void center(WindowId id);
Rect frame(WindowId id);  // an empty rectangle for no window
void set_frame(WindowId id, const Rect& frame);
void set_frame_origin(WindowId id, Point origin);
// Keeps the origin.
void set_content_size(WindowId id, Size size);

void set_title(WindowId id, const std::string& title);
void set_level(WindowId id, int level);
int level(WindowId id);
// A window that ignores mouse events lets them through to what lies below.
void set_ignores_mouse_events(WindowId id, bool ignores);
bool ignores_mouse_events(WindowId id);

// The screen that holds most of the window; nullopt when it is on none.
std::optional<Screen> screen(WindowId id);

void set_hit_test(WindowId id, HitTest hit_test);
void set_mouse_event_observer(WindowId id, MouseEventObserver observer);

// Main thread. The system drags the window, as from a press in its title
// bar: while the primary button stays held the window follows the pointer
// by the distance it travels, and the drag ends at the release. False, and
// nothing moves, when the button is not held or there is no such window.
bool perform_drag(WindowId id);

}  // namespace window
}  // namespace os
