/*
 * Stands in for the system notification service. Tests set how authorisation and adding will
 * answer, and the program's calls record what they asked for under mutex_ and report back through
 * the desktop's platform queue. Each callback is queued asynchronously after the lock is released,
 * so it never runs inside the program's own call.
 */
#include "os/virtual/notification_center.h"

#include "os/virtual/desktop.h"

namespace os::virtual_desktop {

void NotificationCenter::set_authorization_answer(bool granted) {
  std::lock_guard<std::mutex> guard(mutex_);
  grant_ = granted;
  // Choosing an answer clears any error set before, so the answer takes effect.
  authorization_error_.clear();
}

void NotificationCenter::set_authorization_error(const std::string& description) {
  std::lock_guard<std::mutex> guard(mutex_);
  authorization_error_ = description;
}

std::vector<user_notifications::AuthorizationOptions> NotificationCenter::authorization_requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return authorization_requests_;
}

void NotificationCenter::set_delivery_error(const std::string& description) {
  std::lock_guard<std::mutex> guard(mutex_);
  delivery_error_ = description;
}

std::vector<DeliveredNotification> NotificationCenter::delivered() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return delivered_;
}

bool NotificationCenter::wait_for_delivered(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when enough were already delivered; otherwise it wakes on each successful add
  // and checks again.
  return delivered_changed_.wait_for(lock, timeout, [&] { return delivered_.size() >= count; });
}

void NotificationCenter::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Back to granting with no errors, as a fresh center starts.
  grant_ = true;
  authorization_error_.clear();
  delivery_error_.clear();
  authorization_requests_.clear();
  delivered_.clear();
}

void NotificationCenter::request_authorization(const user_notifications::AuthorizationOptions& options,
                                               std::function<void(bool, const std::string&)> done) {
  bool granted = false;
  std::string error;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    authorization_requests_.push_back(options);
    error = authorization_error_;
    // An error wins over the answer: the request is then refused and the error is passed on.
    granted = error.empty() && grant_;
  }
  if (done) {
    Desktop::instance().platform_queue().async(
        [done = std::move(done), granted, error] { done(granted, error); });
  }
}

void NotificationCenter::add(const user_notifications::NotificationRequest& request,
                             std::function<void(const std::string&)> done) {
  std::string error;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    error = delivery_error_;
    if (error.empty()) {
      // Only successful adds are recorded; with an error nothing is delivered and waiters are not
      // woken.
      delivered_.push_back({request.identifier, request.title, request.body, request.default_sound});
    }
  }
  if (error.empty()) delivered_changed_.notify_all();
  if (done) Desktop::instance().platform_queue().async([done = std::move(done), error] { done(error); });
}

}  // namespace os::virtual_desktop
