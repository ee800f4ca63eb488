// Messages from the settings page and the overlay page.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::on_message_from_settings(const json& message) { handle_message(message, false); }

void AppController::on_message_from_overlay(const json& message) { handle_message(message, true); }

void AppController::handle_message(const json& message, bool from_overlay) {
  std::string type;
  if (message.is_object() && message.contains("type") && message["type"].is_string()) type = message["type"];
  if (type == "WEBVIEW_HEARTBEAT") {
    settings_heartbeat_ms = now_ms();
    settings_recovery_attempts = 0;
    settings_recovery_disabled = false;
  }
}

}  // namespace zunt::mac
