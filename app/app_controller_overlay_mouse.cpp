// The mouse around the overlay. The panel never becomes key, so its page
// does not reliably see the pointer: two monitors watch the left button and
// the pointer everywhere, queue what they see, and the main thread works the
// queue off to tell the page about hovering, to collapse the panel a little
// after the pointer leaves it, to move the panel while it is dragged and to
// feed the selection-gesture detector.

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/app_controller.h"
#include "os/mouse.h"
#include "os/screen.h"

namespace zunt::mac {
namespace {

using Type = AppController::OverlayMouseEvent::Type;

// Left button down and up, mouse moved and left button dragged.
constexpr std::uint64_t kOverlayMouseMask =
    os::mouse::event_mask_bit(os::mouse::EventType::left_down) |
    os::mouse::event_mask_bit(os::mouse::EventType::left_up) | os::mouse::event_mask_bit(os::mouse::EventType::moved) |
    os::mouse::event_mask_bit(os::mouse::EventType::left_dragged);
static_assert(kOverlayMouseMask == 102);

constexpr std::chrono::milliseconds kHoverExitDelay{400};

// How far short of the visible frame's right and top edges a dragged
// overlay's origin must stay.
constexpr int kDragRightMargin = 60;
constexpr int kDragTopMargin = 40;

std::optional<Type> queued_type(os::mouse::EventType type) {
  switch (type) {
    case os::mouse::EventType::left_down: return Type::down;
    case os::mouse::EventType::left_up: return Type::up;
    case os::mouse::EventType::moved: return Type::moved;
    case os::mouse::EventType::left_dragged: return Type::dragged;
  }
  return std::nullopt;
}

}  // namespace

void AppController::install_overlay_monitors() {
  if (overlay_global_monitor != 0 || overlay_local_monitor != 0) return;
  // Both read where the pointer is now rather than the event's own
  // location, as the page's idea of the pointer does.
  auto queue = [this](const os::mouse::Event& event, bool dragged_flag) {
    const auto type = queued_type(event.type);
    if (!type) return;
    const os::Point at = os::mouse::location();
    bool flag = false;
    if (*type == Type::down) flag = true;
    if (*type == Type::dragged) flag = dragged_flag;
    enqueue_overlay_mouse_event(*type, static_cast<int>(at.x), static_cast<int>(at.y), flag);
  };
  overlay_global_monitor =
      os::mouse::add_global_monitor(kOverlayMouseMask, [queue](const os::mouse::Event& event) { queue(event, true); });
  overlay_local_monitor = os::mouse::add_local_monitor(kOverlayMouseMask, [queue](const os::mouse::Event& event) {
    queue(event, (os::mouse::pressed_buttons() & 1u) != 0);
    return true;
  });
}

void AppController::remove_overlay_monitors() {
  if (overlay_global_monitor != 0) os::mouse::remove_monitor(overlay_global_monitor);
  if (overlay_local_monitor != 0) os::mouse::remove_monitor(overlay_local_monitor);
  overlay_global_monitor = 0;
  overlay_local_monitor = 0;
  {
    std::lock_guard<std::mutex> guard(overlay_mouse_mutex);
    overlay_mouse_events.clear();
    overlay_mouse_drain_scheduled = false;
  }
  overlay_native_hovered = false;
  ++overlay_hover_generation;
  // Shut-down removes the monitors first: a collapse or a probe's answer
  // still pending belongs to the run that is ending, and must not act while
  // shut-down keeps the main queue moving for its workers.
  ++overlay_collapse_generation;
  ++overlay_editability_generation;
}

void AppController::enqueue_overlay_mouse_event(OverlayMouseEvent::Type type, int x, int y, bool flag) {
  {
    std::lock_guard<std::mutex> guard(overlay_mouse_mutex);
    // A storm of moves costs one entry: only the latest position matters.
    if (type == Type::moved && !overlay_mouse_events.empty() && overlay_mouse_events.back().type == Type::moved) {
      overlay_mouse_events.back().x = x;
      overlay_mouse_events.back().y = y;
      overlay_mouse_events.back().flag = flag;
    } else {
      if (overlay_mouse_events.size() >= kMaxQueuedOverlayMouseEvents) overlay_mouse_events.pop_front();
      overlay_mouse_events.push_back(OverlayMouseEvent{type, x, y, flag});
    }
    if (overlay_mouse_drain_scheduled) return;
    overlay_mouse_drain_scheduled = true;
  }
  post_while_alive(std::chrono::milliseconds(0), [this] { drain_overlay_mouse_events(); });
}

void AppController::drain_overlay_mouse_events() {
  std::unique_lock<std::mutex> lock(overlay_mouse_mutex);
  while (!overlay_mouse_events.empty()) {
    const OverlayMouseEvent event = overlay_mouse_events.front();
    overlay_mouse_events.pop_front();
    lock.unlock();
    // Handling may queue further events; the lock is not held meanwhile.
    if (started) {
      switch (event.type) {
        case Type::down: handle_overlay_mouse_down(event.x, event.y); break;
        case Type::dragged: handle_overlay_mouse_dragged(event.x, event.y, event.flag); break;
        case Type::up: handle_overlay_mouse_up(event.x, event.y); break;
        case Type::moved: handle_overlay_mouse_moved(event.x, event.y); break;
      }
    }
    lock.lock();
  }
  overlay_mouse_drain_scheduled = false;
}

void AppController::handle_overlay_mouse_down(int x, int y) {
  if (overlay_dragging || !overlay_webview.is_visible()) return;
  overlay_selection_monitor.on_mouse_down(x, y, overlay_webview.contains_hit_region_screen_point(x, y));
}

void AppController::handle_overlay_mouse_dragged(int x, int y, bool button_down) {
  if (!overlay_dragging) {
    if (overlay_webview.is_visible()) overlay_selection_monitor.on_mouse_dragged(x, y, button_down);
    return;
  }
  int nx = static_cast<int>(std::trunc(x - drag_start_mouse_x + drag_start_window_x));
  int ny = static_cast<int>(std::trunc(y - drag_start_mouse_y + drag_start_window_y));
  auto screen = os::screen::containing(os::Point{static_cast<double>(x), static_cast<double>(y)});
  if (!screen) screen = os::screen::main();
  if (screen) {
    const int vx = static_cast<int>(screen->visible_frame.x);
    const int vy = static_cast<int>(screen->visible_frame.y);
    const int vw = static_cast<int>(screen->visible_frame.width);
    const int vh = static_cast<int>(screen->visible_frame.height);
    // The lower bound wins on a frame too small for the margins.
    nx = std::max(std::min(nx, vx + vw - kDragRightMargin), vx);
    ny = std::max(std::min(ny, vy + vh - kDragTopMargin), vy);
  }
  overlay_webview.set_position(nx, ny);
}

void AppController::handle_overlay_mouse_up(int x, int y) {
  if (overlay_dragging) {
    // After a drag the overlay goes back to its anchored place.
    overlay_dragging = false;
    overlay_webview.snap_to_anchor(settings_store.get_string("overlay.position", "bottom"));
    return;
  }
  if (!overlay_webview.is_visible()) return;
  const auto result = overlay_selection_monitor.on_mouse_up(
      x, y, overlay_webview.contains_hit_region_screen_point(x, y), overlay_expanded,
      recording_state_active || tts_active);
  if (result.selection_completed) {
    // A text selection elsewhere has just ended: show the overlay idle and
    // find out what was selected.
    overlay_selection_epoch = result.epoch;
    ++overlay_collapse_generation;
    if (settings_store.get_bool("overlay.enabled", true)) {
      reposition_overlay();
      if (!overlay_webview.is_visible()) overlay_webview.show();
    }
    set_overlay_expanded(false);
    send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "idle"}}}});
    refresh_overlay_editability_async(true, false, false, true);
  } else if (result.released_outside) {
    // A plain click outside the expanded overlay: keep it open only while
    // the front application still shows a selection.
    const SelectionResult selection = selection_service.probe_selected_text_with_cache_ttl_ms(2000);
    if (selection.ok && !selection.text.empty()) {
      send_overlay_editability(true, selection.editable, false);
    } else {
      set_overlay_expanded(false);
      send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "idle"}}}});
      send_overlay_editability(false, false, false);
    }
  }
}

void AppController::handle_overlay_mouse_moved(int x, int y) {
  if (!overlay_webview.is_visible() || overlay_dragging) {
    if (overlay_native_hovered) {
      overlay_native_hovered = false;
      ++overlay_hover_generation;
      send_to_overlay({{"type", "OVERLAY_NATIVE_HOVER"}, {"payload", {{"hovered", false}}}});
    }
    return;
  }
  if (overlay_webview.contains_screen_point(x, y)) {
    if (!overlay_native_hovered) {
      overlay_native_hovered = true;
      send_to_overlay({{"type", "OVERLAY_NATIVE_HOVER"}, {"payload", {{"hovered", true}}}});
    }
    ++overlay_hover_generation;  // the pointer is back: no exit collapse
    return;
  }
  if (!overlay_native_hovered) return;
  overlay_native_hovered = false;
  send_to_overlay({{"type", "OVERLAY_NATIVE_HOVER"}, {"payload", {{"hovered", false}}}});
  const uint64_t generation = ++overlay_hover_generation;
  post_while_alive(kHoverExitDelay, [this, generation] {
    if (!started || overlay_hover_generation != generation) return;
    overlay_webview.clear_js_hover();
    // Dictation does not keep the overlay open here; speech does.
    if (overlay_expanded && !overlay_has_selection && !tts_active) set_overlay_expanded(false);
  });
}

}  // namespace zunt::mac
