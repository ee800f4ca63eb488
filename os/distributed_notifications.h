#pragma once
// System-wide notifications between processes of this user, by name.
//
// A post reaches every observer of that name in every process (this one
// included) without waiting for any of them; observers are called on the
// main loop. On this platform each observer is a local datagram socket in a
// per-user folder under the temporary folder, so the mechanism is real and
// crosses processes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace os {

class DistributedNotificationCenter {
 public:
  using ObserverId = std::uint64_t;  // 0 is never an observer

  static DistributedNotificationCenter& default_center();

  // Delivers at once to every current observer of `name`; no reply is
  // awaited. False when `name` cannot name a notification (empty, or
  // holding '/' or NUL) or the notification folder is unusable.
  bool post(const std::string& name);

  // `on_main` runs on the main loop for each notification `name` that any
  // process posts from now until `remove_observer`. 0 on failure.
  ObserverId add_observer(const std::string& name, std::function<void()> on_main);
  void remove_observer(ObserverId id);

  ~DistributedNotificationCenter();

 private:
  struct Observer;

  DistributedNotificationCenter() = default;
  void listen();
  void wake_listener();

  std::mutex mutex_;
  std::map<ObserverId, std::shared_ptr<Observer>> observers_;
  ObserverId next_id_ = 1;
  std::thread listener_;
  int wake_fds_[2] = {-1, -1};
  bool stopping_ = false;
};

}  // namespace os
