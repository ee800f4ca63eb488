// Status and onboarding messages: the settings page's heartbeat and the
// reset of local data.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::hub_webview_heartbeat(HubMessage&) {
  settings_heartbeat_ms = now_ms();
  settings_recovery_attempts = 0;
  settings_recovery_disabled = false;
}

void AppController::hub_reset_local_app_data(HubMessage& message) {
  std::string error;
  if (!clear_local_app_data_state(&error)) {
    reply(message, {{"type", "RESET_LOCAL_APP_DATA_ERROR"},
                    {"payload", {{"message", error.empty() ? "Failed to reset local app data" : error}}}});
    return;
  }
  reply(message, {{"type", "RESET_LOCAL_APP_DATA_OK"},
                  {"payload",
                   {{"message", "Local app data reset"},
                    {"license", {{"accountId", ""}, {"accountName", ""}, {"userId", ""}, {"deviceId", ""}}},
                    {"auth", {{"sessionId", ""}, {"sessionExpiresAt", 0}, {"version", 1}}}}}});
  voice_to_text_feature.reload_history();
  send_all_settings();
  json usage = json::object();
  for (const char* counter : {"period_start", "period_end", "stt_ms", "tts_chars", "tts_ms", "smart_cmd_tokens",
                              "words", "stt_words", "tts_words", "smart_cmd_words", "time_saved_minutes"}) {
    usage[counter] = 0;
  }
  broadcast({{"type", "USAGE_UPDATED"}, {"payload", usage}});
  send_all_settings();
  send_status();
}

}  // namespace zunt::mac
