// Overlay control messages: readiness, expanding, size and the region that
// takes clicks, dragging, the settings window's minimise and close, and
// the overlay's command buttons.

#include <optional>
#include <string>

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "os/application.h"
#include "os/mouse.h"
#include "os/window.h"
#include "support/thread_manager.h"

namespace zunt::mac {
namespace {

constexpr int kDefaultOverlayWidth = 420;
constexpr int kDefaultOverlayHeight = 120;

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
  send_feature_capabilities();
  refresh_overlay_editability_async(true, false, false, false);
}

void AppController::hub_overlay_toggle_expand(HubMessage&) {
  set_overlay_expanded(!overlay_expanded);
  if (overlay_expanded) refresh_overlay_editability_async(false, false, false, false);
}

void AppController::hub_overlay_resize(HubMessage& message) {
  // The page's size is the only thing that sizes the overlay window.
  const int width = integer_field(message, "width").value_or(kDefaultOverlayWidth);
  const int height = integer_field(message, "height").value_or(kDefaultOverlayHeight);
  overlay_webview.cancel_resize_animation();
  overlay_webview.snap_to_anchor(width, height);
}

void AppController::hub_overlay_hit_region(HubMessage& message) {
  const auto x = integer_field(message, "x");
  const auto y = integer_field(message, "y");
  const auto width = integer_field(message, "width");
  const auto height = integer_field(message, "height");
  if (x && y && width && height) {
    overlay_webview.set_hit_region(*x, *y, *width, *height);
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

void AppController::hub_minimize_window(HubMessage&) {
  const os::WindowId window = settings_webview.window();
  if (window == 0) return;
  // Without a Dock icon a miniaturised window could not be brought back;
  // only a window (not a panel) has the miniaturise button.
  const bool miniaturizable = !settings_webview.options().overlay;
  if (os::Application::shared().activation_policy() == os::ActivationPolicy::regular && miniaturizable) {
    os::window::miniaturize(window);
  } else {
    settings_webview.hide();
  }
}

void AppController::hub_close_window(HubMessage&) { settings_webview.hide(); }

void AppController::hub_overlay_request_position(HubMessage&) { reposition_overlay(); }

void AppController::hub_overlay_command_select(HubMessage& message) {
  const std::string command = message.text("command", "");
  last_command = command;
  refresh_overlay_editability_async(false, false, false, false);
  if (command == "speak") {
    text_to_speech_feature.speak_selected_text();
  } else if (command == "explain") {
    text_to_speech_feature.summarize_and_speak();
  } else if (command == "tts_cancel") {
    text_to_speech_feature.cancel();
  } else if (command == "undo") {
    smart_commands_feature.undo_last();
  } else if (command == "quick_summarize") {
    // The capture, the model and the paste would hold the main thread.
    support::ThreadManager::instance().spawn([this] { quick_summarize_feature.start(); });
  } else {
    support::ThreadManager::instance().spawn(
        [this, name = app_controller_support::normalize_smart_command_name(command)] {
          smart_commands_feature.execute_command(name);
        });
  }
}

}  // namespace zunt::mac
