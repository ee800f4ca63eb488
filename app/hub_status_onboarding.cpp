// Status and onboarding messages: the running state and every setting for
// the pages, the onboarding flow with its permission prompts and System
// Settings links, the overlay preview, the manual update check, the reset
// of local data and the session's switch of snippet expansion.

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "os/accessibility.h"
#include "support/settings_manager.h"

namespace zunt::mac {
namespace {

namespace acs = app_controller_support;
using json = nlohmann::json;

// Milliseconds the preview stays expanded before the idle collapse may shrink it.
constexpr int kOverlayPreviewMs = 2200;

// Built from the current settings, so a reply sent right after a write reports the new values.
json onboarding_status(const SettingsStore& settings) {
  return {{"type", "ONBOARDING_STATUS"}, {"payload", acs::build_onboarding_status_payload(settings)}};
}

}  // namespace

// Both ignore the message and answer through their own send paths instead of reply.
void AppController::hub_get_status(HubMessage&) { send_status(); }

void AppController::hub_get_all_settings(HubMessage&) { send_all_settings(); }

void AppController::hub_get_onboarding_status(HubMessage& message) {
  reply(message, onboarding_status(settings_store));
}

void AppController::hub_reset_onboarding_status(HubMessage& message) {
  settings_store.set("onboarding.completed", false);
  settings_store.set("onboarding.completedAt", 0);
  settings_store.set("onboarding.version", 1);
  // A failed save keeps the values in memory; the pages see them all the same.
  settings_store.save();
  // The pages get settings and capabilities before the onboarding status reply.
  send_all_settings();
  send_feature_capabilities();
  reply(message, onboarding_status(settings_store));
}

void AppController::hub_set_onboarding_completed(HubMessage& message) {
  settings_store.set("onboarding.completed", true);
  // Stored in seconds: now_ms divided by 1000 and cast to int.
  settings_store.set("onboarding.completedAt", static_cast<int>(now_ms() / 1000));
  settings_store.set("onboarding.version", 1);
  settings_store.save();
  send_all_settings();
  send_feature_capabilities();
  // Notification permission is requested only when onboarding completes.
  request_notification_permission();
  reply(message, onboarding_status(settings_store));
}

void AppController::hub_prompt_accessibility(HubMessage& message) {
  accessibility_granted = os::accessibility::is_process_trusted();
  // The prompt is raised only when the process is not yet trusted; its result is discarded, so
  // accessibility_granted keeps the value from before the prompt.
  if (!accessibility_granted) os::accessibility::is_process_trusted(/*prompt=*/true);
  send_feature_capabilities();
  reply(message, onboarding_status(settings_store));
}

void AppController::hub_open_system_settings(HubMessage& message) {
  const std::string target = message.text("target", "");
  // An empty target is answered with an error that names the target "unknown".
  if (target.empty()) {
    reply(message, {{"type", "OPEN_SYSTEM_SETTINGS_ERROR"},
                    {"payload", {{"target", "unknown"}, {"message", "Settings target is required."}}}});
    return;
  }
  if (!acs::open_macos_system_settings(target)) {
    reply(message, {{"type", "OPEN_SYSTEM_SETTINGS_ERROR"},
                    {"payload", {{"target", target}, {"message", "Failed to open system settings."}}}});
    return;
  }
  reply(message, {{"type", "OPEN_SYSTEM_SETTINGS_OK"},
                  {"payload", {{"target", target}, {"message", "System settings opened."}}}});
}

void AppController::hub_onboarding_show_overlay_preview(HubMessage& message) {
  // Creates the overlay window if needed, before it can be shown.
  ensure_overlay_window();
  if (!overlay_webview.is_visible()) overlay_webview.show();
  // A collapse scheduled before the preview must not cut it short.
  ++overlay_collapse_generation;
  set_overlay_expanded(true);
  send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "idle"}}}});
  // The collapse fires after the preview time only if the overlay is still idle.
  schedule_overlay_collapse_if_idle(kOverlayPreviewMs);
  reply(message, {{"type", "ONBOARDING_OVERLAY_PREVIEW_OK"}, {"payload", {{"message", "Overlay preview shown."}}}});
}

void AppController::hub_check_for_updates(HubMessage& message) {
  // On a false result, the updater's last error is shown, or a fixed text when that error is
  // empty.
  if (updater.check_for_updates()) {
    reply(message, {{"type", "CHECK_FOR_UPDATES_OK"}});
    return;
  }
  const std::string& error = updater.last_error();
  reply(message, {{"type", "CHECK_FOR_UPDATES_ERROR"},
                  {"payload", {{"message", error.empty() ? "Updater unavailable" : error}}}});
}

void AppController::hub_reset_local_app_data(HubMessage& message) {
  std::string error;
  if (!clear_local_app_data_state(&error)) {
    reply(message, {{"type", "RESET_LOCAL_APP_DATA_ERROR"},
                    {"payload", {{"message", error.empty() ? "Failed to reset local app data" : error}}}});
    return;
  }
  // The reply carries blanked license and auth fields, so the page can clear its own copies
  // directly.
  reply(message, {{"type", "RESET_LOCAL_APP_DATA_OK"},
                  {"payload",
                   {{"message", "Local app data reset"},
                    {"license", {{"accountId", ""}, {"accountName", ""}, {"userId", ""}, {"deviceId", ""}}},
                    {"auth", {{"sessionId", ""}, {"sessionExpiresAt", 0}, {"version", 1}}}}}});
  // History is reloaded only after the clear has succeeded.
  voice_to_text_feature.reload_history();
  send_all_settings();
  // Every usage counter is zeroed and broadcast, so both views drop their totals.
  json usage = json::object();
  for (const char* counter : {"period_start", "period_end", "stt_ms", "tts_chars", "tts_ms", "smart_cmd_tokens",
                              "words", "stt_words", "tts_words", "smart_cmd_words", "time_saved_minutes"}) {
    usage[counter] = 0;
  }
  broadcast({{"type", "USAGE_UPDATED"}, {"payload", usage}});
  send_all_settings();
  send_status();
}

void AppController::hub_set_snippet_expansion_session(HubMessage& message) {
  const json* enabled = message.field("enabled");
  // Only a real boolean is accepted; a missing field or the string "true" is answered with ERROR.
  if (enabled == nullptr || !enabled->is_boolean()) {
    reply(message, {{"type", "ERROR"}, {"payload", {{"message", "SET_SNIPPET_EXPANSION_SESSION: missing enabled flag"}}}});
    return;
  }
  // A session switch held by support, not written to settings_store.
  support::set_snippet_expansion_session_enabled(enabled->get<bool>());
  reply(message, {{"type", "SET_SNIPPET_EXPANSION_SESSION_OK"}, {"payload", {{"enabled", *enabled}}}});
}

}  // namespace zunt::mac
