#pragma once
// A notification as the accounts service sends it (in the pending list and
// in the NOTIFICATION_CREATED account event), and the SYSTEM_NOTIFICATION
// payload the web views get for it.

#include <string>

#include <nlohmann/json.hpp>

namespace zunt::mac {

struct BackendNotification {
  std::string id;
  std::string title = "Ondrix";
  std::string message;  // a notification without one is dropped
  std::string level = "info";
  std::string action_url;
  std::string action_label;
};

// Missing members keep their defaults. Throws nlohmann::json::type_error
// when `object` is not an object or a member present is not a text.
BackendNotification read_backend_notification(const nlohmann::json& object);

// {id (when not empty), title, message, level, action_url (when not empty),
// action_label (when both it and action_url are not empty)}.
nlohmann::json system_notification_payload(const BackendNotification& notification);

}  // namespace zunt::mac
