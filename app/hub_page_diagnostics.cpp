// The pages' own diagnostics and liveness: console lines, unhandled
// rejections and script errors go to the log; the settings page's heartbeat
// feeds the watchdog; PING is answered with the time.

#include <string>

#include "app/app_controller.h"
#include "os/system_log.h"

namespace zunt::mac {
namespace {

// A line or column number as the page gave it; anything but a JSON
// integer reads as 0.
std::string position_text(const HubMessage& message, const char* key) {
  const auto* value = message.field(key);
  return value != nullptr && value->is_number_integer() ? value->dump() : std::string("0");
}

}  // namespace

void AppController::hub_webview_console(HubMessage& message) {
  // Page text may hold line breaks of its own: one message, one line.
  os::system_log_to_stdout("[WebView][", os::escape_for_log(message.text("level", "log")), "] ",
                           os::escape_for_log(message.text("message", "")));
}

void AppController::hub_webview_unhandled_rejection(HubMessage& message) {
  os::system_log("[WebView][UnhandledRejection] ", os::escape_for_log(message.text("message", "Unhandled rejection")));
}

void AppController::hub_webview_error(HubMessage& message) {
  os::system_log("[WebView][Error] ", os::escape_for_log(message.text("message", "Unknown error")), " (",
                 os::escape_for_log(message.text("source", "")), ":", position_text(message, "line"), ":",
                 position_text(message, "col"), ")");
}

void AppController::hub_webview_heartbeat(HubMessage&) {
  settings_heartbeat_ms = now_ms();
  settings_recovery_attempts = 0;
  settings_recovery_disabled = false;
}

void AppController::hub_ping(HubMessage& message) {
  // The one answer whose data sits beside the type, without a payload.
  reply(message, {{"type", "PONG"}, {"timestamp", now_ms()}});
}

void AppController::hub_ignore(HubMessage&) {}

}  // namespace zunt::mac
