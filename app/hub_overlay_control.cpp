// Overlay control messages: readiness, the region that takes clicks, and
// the start of a drag.

#include <optional>

#include "app/app_controller.h"
#include "os/mouse.h"
#include "os/window.h"

namespace zunt::mac {
namespace {

// The payload's integer field, or nothing when it is missing or not a JSON
// integer (a float such as 300.5 does not count).
std::optional<int> integer_field(const HubMessage& message, const char* key) {
  const auto* value = message.field(key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return static_cast<int>(value->get<int64_t>());
}

}  // namespace

void AppController::hub_overlay_ready(HubMessage& message) {
  // The host has already released what it held back; the page now learns
  // the state it missed while loading.
  reply_to_overlay(message, {{"type", "OVERLAY_STATE"}, {"payload", current_overlay_state_payload()}});
  reply_to_overlay(message, {{"type", "OVERLAY_EXPANDED"}, {"payload", {{"expanded", overlay_expanded}}}});
  reply_to_overlay(message,
                   {{"type", "OVERLAY_ENABLED_ACTIONS"}, {"payload", {{"actions", get_merged_overlay_actions()}}}});
}

void AppController::hub_overlay_hit_region(HubMessage& message) {
  const auto x = integer_field(message, "x");
  const auto y = integer_field(message, "y");
  const auto width = integer_field(message, "width");
  const auto height = integer_field(message, "height");
  if (x && y && width && height) {
    overlay_webview.set_hit_region(*x, *y, *width, *height);
    // The page's region is the only thing that sizes the overlay window.
    overlay_webview.snap_to_anchor(*width, *height);
  } else {
    overlay_webview.clear_hit_region();
  }
}

void AppController::hub_start_drag(HubMessage& message) {
  if (message.from_overlay) {
    overlay_webview.cancel_resize_animation();
    const os::Point mouse = os::mouse::location();
    int window_x = 0;
    int window_y = 0;
    overlay_webview.get_position(window_x, window_y);
    drag_start_mouse_x = mouse.x;
    drag_start_mouse_y = mouse.y;
    drag_start_window_x = window_x;
    drag_start_window_y = window_y;
    overlay_dragging = true;
  } else if (settings_webview.window() != 0) {
    os::window::perform_drag(settings_webview.window());
  }
}

}  // namespace zunt::mac
