// Messages from the settings page and the overlay page.

#include <optional>

#include "app/app_controller.h"
#include "os/mouse.h"
#include "os/window.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

// The payload's integer field, or nothing when it is missing or not a JSON
// integer (a float such as 300.5 does not count).
std::optional<int> integer_field(const json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  return static_cast<int>(it->get<int64_t>());
}

}  // namespace

void AppController::on_message_from_settings(const json& message) { handle_message(message, false); }

void AppController::on_message_from_overlay(const json& message) { handle_message(message, true); }

void AppController::handle_message(const json& message, bool from_overlay) {
  std::string type;
  json payload = json::object();
  if (message.is_object()) {
    if (message.contains("type") && message["type"].is_string()) type = message["type"];
    if (message.contains("payload") && message["payload"].is_object()) payload = message["payload"];
  }
  if (type == "WEBVIEW_HEARTBEAT") {
    settings_heartbeat_ms = now_ms();
    settings_recovery_attempts = 0;
    settings_recovery_disabled = false;
  } else if (type == "OVERLAY_READY") {
    // The host has already released what it held back; the page now learns
    // the state it missed while loading.
    send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", current_overlay_state_payload()}});
    send_to_overlay({{"type", "OVERLAY_EXPANDED"}, {"payload", {{"expanded", overlay_expanded}}}});
    send_to_overlay({{"type", "OVERLAY_ENABLED_ACTIONS"}, {"payload", {{"actions", get_merged_overlay_actions()}}}});
  } else if (type == "OVERLAY_HIT_REGION") {
    const auto x = integer_field(payload, "x");
    const auto y = integer_field(payload, "y");
    const auto width = integer_field(payload, "width");
    const auto height = integer_field(payload, "height");
    if (x && y && width && height) {
      overlay_webview.set_hit_region(*x, *y, *width, *height);
      // The page's region is the only thing that sizes the overlay window.
      overlay_webview.snap_to_anchor(*width, *height);
    } else {
      overlay_webview.clear_hit_region();
    }
  } else if (type == "START_DRAG") {
    if (from_overlay) {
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
}

}  // namespace zunt::mac
