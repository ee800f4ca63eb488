// Backend notifications: fetched by the tick's poll (and after a session
// refresh), also brought by the account socket; each is delivered once per
// run, as a desktop notification (after onboarding) and to both web views.
// The page acknowledges what the user has seen.

#include <string>

#include "app/app_controller.h"
#include "app/backend_notification.h"
#include "os/json_intake.h"
#include "os/system_log.h"
#include "os/url.h"
#include "os/user_notifications.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace {

constexpr double kNotificationRequestTimeoutSeconds = 5.0;

// The cached session token, else a fresh one; empty when there is none.
std::string bearer_token(EntitlementsClient& client) {
  std::string token = client.get_entitlement_jwt_cached();
  if (token.empty()) token = client.get_entitlement_jwt();
  return token;
}

}  // namespace

void AppController::request_notification_permission() {
  os::user_notifications::AuthorizationOptions options;
  options.alert = true;
  options.sound = true;
  os::user_notifications::request_authorization(options, [](bool granted, const std::string& error) {
    if (!error.empty()) {
      os::system_log("[AppController] Notification permission error: ", os::escape_for_log(error));
    } else if (!granted) {
      os::system_log("[AppController] Notification permission denied by user");
    }
  });
}

bool AppController::should_deliver_notification(const std::string& id) {
  if (id.empty()) return true;
  std::lock_guard<std::mutex> guard(notification_ids_mutex);
  return delivered_notification_ids.insert(id).second;
}

void AppController::show_native_notification(const std::string& title, const std::string& message,
                                             const std::string& level, const std::string& id) {
  (void)level;  // the desktop notification has no level
  if (message.empty()) return;
  os::user_notifications::NotificationRequest request;
  request.identifier = "ondrix-" + (id.empty() ? std::to_string(now_ms()) : id);
  request.title = title.empty() ? "Ondrix" : title;
  request.body = message;
  request.default_sound = true;
  os::user_notifications::add(request, [](const std::string& error) {
    if (!error.empty()) os::system_log("[AppController] Failed to deliver notification: ", os::escape_for_log(error));
  });
}

void AppController::fetch_pending_notifications() {
  const bool onboarded = settings_store.get_bool("onboarding.completed", false);
  const auto base = entitlements_client.get_accounts_url();
  if (!base) return;
  const std::string token = bearer_token(entitlements_client);
  if (token.empty()) return;

  HttpClient::Headers headers{{"Accept", "application/json"}, {"Authorization", "Bearer " + token}};
  const std::string url = *base + "/v1/notifications";
  HttpClient client;
  HttpResponse response = client.get(url, headers, kNotificationRequestTimeoutSeconds);
  if (response.status_code == 401) {
    if (const auto fresh = entitlements_client.fetch_entitlement_jwt()) {
      entitlements_client.set_entitlement_jwt(*fresh);
      headers["Authorization"] = "Bearer " + *fresh;
      response = client.get(url, headers, kNotificationRequestTimeoutSeconds);
    }
  }
  if (response.status_code != 200 || response.body.empty()) return;

  const auto intake = os::parse_untrusted_json(response.body);
  if (!intake.ok()) {
    os::system_log("[AppController] fetch_pending_notifications parse error: ", intake.error);
    return;
  }
  try {
    const json& list = intake.value;
    if (!list.is_array()) return;
    for (const auto& element : list) {
      if (!element.is_object()) continue;
      const BackendNotification n = read_backend_notification(element);
      if (n.message.empty()) continue;
      if (!should_deliver_notification(n.id)) continue;
      if (onboarded) show_native_notification(n.title, n.message, n.level, n.id);
      json message = {{"type", "SYSTEM_NOTIFICATION"}, {"payload", system_notification_payload(n)}};
      post_while_alive(std::chrono::milliseconds(0), [this, message = std::move(message)] {
        if (started) broadcast(message);
      });
    }
  } catch (const std::exception& e) {
    os::system_log("[AppController] fetch_pending_notifications parse error: ", os::escape_for_log(e.what()));
  }
}

void AppController::ack_notification(const std::string& id) {
  // Only a started controller's `stop` joins what it spawned.
  if (id.empty() || !started) return;
  const auto base = entitlements_client.get_accounts_url();
  if (!base) return;
  // A registry thread, so that `stop` waits for it; the request's time-out
  // bounds that wait.
  support::ThreadManager::instance().spawn([this, base = *base, id] {
    if (!started) return;
    const std::string token = bearer_token(entitlements_client);
    if (token.empty()) return;
    // The id is one path segment, whatever characters it holds.
    const std::string url = base + "/v1/notifications/" + os::url::percent_encode_path_segment(id) + "/ack";
    HttpClient client;
    client.post(url, "{}", {{"Accept", "application/json"}, {"Authorization", "Bearer " + token}},
                kNotificationRequestTimeoutSeconds);
  });
}

}  // namespace zunt::mac
