#pragma once
// The virtual desktop's notification center: how the user answers the
// application's request to show notifications, and every notification the
// application delivered.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/user_notifications.h"

namespace os::virtual_desktop {

struct DeliveredNotification {
  std::string identifier;
  std::string title;
  std::string body;
  bool default_sound = false;
};

class NotificationCenter {
 public:
  // How the next authorisation requests are answered: granted or refused,
  // or failed with this description (then not granted).
  void set_authorization_answer(bool granted);
  void set_authorization_error(const std::string& description);
  // The options of every authorisation request, in order.
  std::vector<user_notifications::AuthorizationOptions> authorization_requests() const;

  // From now on adding a notification fails with this description (empty:
  // adding succeeds again). A failed notification is not delivered.
  void set_delivery_error(const std::string& description);
  // Every notification delivered, oldest first.
  std::vector<DeliveredNotification> delivered() const;
  // Waits until at least `count` were delivered; false when `timeout` passed first.
  bool wait_for_delivered(std::size_t count, std::chrono::milliseconds timeout) const;

  void reset();

  // The program's side (os/user_notifications.h).
  void request_authorization(const user_notifications::AuthorizationOptions& options,
                             std::function<void(bool, const std::string&)> done);
  void add(const user_notifications::NotificationRequest& request, std::function<void(const std::string&)> done);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable delivered_changed_;
  bool grant_ = true;
  std::string authorization_error_;
  std::string delivery_error_;
  std::vector<user_notifications::AuthorizationOptions> authorization_requests_;
  std::vector<DeliveredNotification> delivered_;
};

}  // namespace os::virtual_desktop
