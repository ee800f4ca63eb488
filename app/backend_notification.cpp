/*
 * Converts between the accounts service's notification JSON and the SYSTEM_NOTIFICATION payload
 * sent to the web views.
 */
#include "app/backend_notification.h"

namespace zunt::mac {

BackendNotification read_backend_notification(const nlohmann::json& object) {
  BackendNotification n;
  // Each value() call passes the field's current default, so an absent key keeps that default.
  n.id = object.value("id", n.id);
  n.title = object.value("title", n.title);
  n.message = object.value("message", n.message);
  n.level = object.value("level", n.level);
  n.action_url = object.value("action_url", n.action_url);
  n.action_label = object.value("action_label", n.action_label);
  return n;
}

nlohmann::json system_notification_payload(const BackendNotification& n) {
  nlohmann::json payload = nlohmann::json::object();
  if (!n.id.empty()) payload["id"] = n.id;
  payload["title"] = n.title;
  payload["message"] = n.message;
  payload["level"] = n.level;
  // A label goes out only together with a link. An empty id, link or label is left out rather than
  // sent empty.
  if (!n.action_url.empty()) {
    payload["action_url"] = n.action_url;
    if (!n.action_label.empty()) payload["action_label"] = n.action_label;
  }
  return payload;
}

}  // namespace zunt::mac
