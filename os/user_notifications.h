#pragma once
// The current user's notification center: asking to show notifications, and
// adding one that is delivered at once.

#include <functional>
#include <string>

namespace os::user_notifications {

struct AuthorizationOptions {
  bool alert = false;
  bool sound = false;
  bool badge = false;
};

// Asks the user whether this application may show notifications. `done`
// runs once, on a platform thread, with the answer and the platform's
// description of a failure (empty when none).
void request_authorization(const AuthorizationOptions& options,
                           std::function<void(bool granted, const std::string& error)> done);

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  bool default_sound = false;
};

// Adds a notification without a trigger: it is delivered at once. `done`
// (may be empty) runs once, on a platform thread, with the platform's
// description of a failure (empty on success).
void add(const NotificationRequest& request, std::function<void(const std::string& error)> done);

}  // namespace os::user_notifications
