/*
 * Passes authorization and notification requests straight to the Desktop singleton's notification
 * device, moving the completion callbacks along; the device decides when and how they are called.
 */
#include "os/user_notifications.h"

#include "os/virtual/desktop.h"

namespace os::user_notifications {

void request_authorization(const AuthorizationOptions& options,
                           std::function<void(bool granted, const std::string& error)> done) {
  Desktop::instance().notifications().request_authorization(options, std::move(done));
}

void add(const NotificationRequest& request, std::function<void(const std::string& error)> done) {
  Desktop::instance().notifications().add(request, std::move(done));
}

}  // namespace os::user_notifications
