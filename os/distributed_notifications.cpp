/*
 * Delivers named notifications between this user's processes over local datagram sockets. Each
 * observer binds its own socket file named "<name>.<pid>.<n>.sock" in a per-user folder under the
 * temporary folder. Posting sends the name to every socket file whose name starts with the
 * notification name. One listener thread polls all the observer sockets plus a wake pipe, and for
 * each datagram it posts the observer's callback to the main loop. The map of observers, the pipe
 * and the stop flag are shared under mutex_. The thread starts with the first observer and is
 * joined when the last one is removed.
 */
#include "os/distributed_notifications.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "os/main_loop.h"

namespace os {

// The socket lives as long as the last holder: the listener may still be
// polling it when the observer is removed.
struct DistributedNotificationCenter::Observer {
  // Only a socket that was opened also owns a file to unlink.
  ~Observer() {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
  }
  std::string name;
  std::string path;
  int fd = -1;
  std::function<void()> on_main;
  // Cleared on removal, so callbacks already posted to the main loop do nothing.
  std::atomic<bool> alive{true};
};

namespace {

// The name becomes part of a file name, so it may not hold a path separator or be a folder name
// such as "." or "..".
bool usable_name(const std::string& name) {
  return !name.empty() && name.size() < 64 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

// mkdir fails harmlessly when the folder already exists; what counts is the check that follows.
// Failure gives an empty path.
std::filesystem::path notification_folder() {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("ondrix-distributed-notifications-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  // Another user's folder of that name must never receive our sockets.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  return folder;
}

bool fill_address(sockaddr_un& address, const std::string& path) {
  address = {};
  address.sun_family = AF_UNIX;
  // The address was zeroed and a path this long is refused, so sun_path always ends in NUL.
  if (path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::default_center() {
  static DistributedNotificationCenter center;
  return center;
}

// The ids are gathered under the lock and removed without it, because remove_observer takes the
// lock and may join the listener.
DistributedNotificationCenter::~DistributedNotificationCenter() {
  std::vector<ObserverId> ids;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, observer] : observers_) ids.push_back(id);
  }
  for (auto id : ids) remove_observer(id);
}

// True once the folder has been scanned, even when no observer exists or a send fails. A folder
// that cannot be read leaves the loop empty.
bool DistributedNotificationCenter::post(const std::string& name) {
  if (!usable_name(name)) return false;
  const auto folder = notification_folder();
  if (folder.empty()) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string prefix = name + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    sockaddr_un address;
    if (!fill_address(address, entry.path().string())) continue;
    // MSG_DONTWAIT: an observer whose queue is full loses this post instead of blocking the
    // poster.
    if (::sendto(fd, name.data(), name.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                 sizeof(address)) < 0 &&
        errno == ECONNREFUSED) {
      // Nobody listens there any more: an observer of a process that died.
      ::unlink(entry.path().c_str());
    }
  }
  ::close(fd);
  return true;
}

DistributedNotificationCenter::ObserverId DistributedNotificationCenter::add_observer(
    const std::string& name, std::function<void()> on_main) {
  // 0 is the failure value, which is why ids start at 1.
  if (!usable_name(name) || !on_main) return 0;
  const auto folder = notification_folder();
  if (folder.empty()) return 0;

  // Within a process the counter keeps several observers of one name on distinct paths.
  static std::atomic<unsigned> counter{0};
  auto observer = std::make_shared<Observer>();
  observer->name = name;
  observer->path =
      (folder / (name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".sock"))
          .string();
  observer->on_main = std::move(on_main);
  sockaddr_un address;
  // On each early return the shared Observer is destroyed, which closes the socket and unlinks its
  // path once it was opened.
  if (!fill_address(address, observer->path)) return 0;
  observer->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (observer->fd < 0) return 0;
  ::unlink(observer->path.c_str());
  if (::bind(observer->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 0;

  std::lock_guard<std::mutex> guard(mutex_);
  const ObserverId id = next_id_++;
  observers_[id] = observer;
  // The first observer, or the first after the listener stopped, makes the wake pipe and starts
  // the thread. Otherwise the running listener is woken so that it polls the new socket too.
  if (!listener_.joinable()) {
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      observers_.erase(id);
      return 0;
    }
    stopping_ = false;
    listener_ = std::thread([this] { listen(); });
  } else {
    wake_listener();
  }
  return id;
}

// The last observer stops the listener. The thread is moved out under the lock and joined outside
// it, because listen takes mutex_ on every round. The pipe is closed only after the join, so the
// listener never polls a closed pipe.
void DistributedNotificationCenter::remove_observer(ObserverId id) {
  std::shared_ptr<Observer> observer;
  std::thread finished_listener;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    observer = it->second;
    observers_.erase(it);
    // Set under the lock before the listener wakes, so any callback still queued on the main loop
    // skips this observer.
    observer->alive = false;
    if (observers_.empty()) {
      stopping_ = true;
      finished_listener = std::move(listener_);
    }
    // The wake makes the listener rebuild its poll set without the removed socket, or see
    // stopping_.
    wake_listener();
  }
  if (finished_listener.joinable()) {
    finished_listener.join();
    std::lock_guard<std::mutex> guard(mutex_);
    for (int& fd : wake_fds_) {
      ::close(fd);
      fd = -1;
    }
  }
}

// The pipe is non-blocking and a failed write is ignored: a full pipe already wakes the listener.
void DistributedNotificationCenter::wake_listener() {
  const char byte = 1;
  if (wake_fds_[1] >= 0) (void)!::write(wake_fds_[1], &byte, 1);
}

// Rebuilds the poll set from observers_ on every round, so added and removed observers take effect
// after a wake. The shared pointers in `watched` keep each socket open until the round ends.
void DistributedNotificationCenter::listen() {
  for (;;) {
    std::vector<std::shared_ptr<Observer>> watched;
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stopping_) return;
      fds.push_back({wake_fds_[0], POLLIN, 0});
      for (const auto& [id, observer] : observers_) {
        watched.push_back(observer);
        fds.push_back({observer->fd, POLLIN, 0});
      }
    }
    // EINTR starts the next round; any other poll error ends the thread.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    // Draining the pipe keeps one wake from making every later poll return at once.
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(fds[0].fd, drain, sizeof(drain)) > 0) {
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      char buffer[128];
      // Each datagram waiting on the socket gives one main-loop post. The loop ends once the
      // non-blocking recv has nothing left.
      while (::recv(fds[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
        // watched[i - 1] matches fds[i], because fds[0] is the wake pipe.
        auto observer = watched[i - 1];
        MainLoop::instance().post([observer] {
          if (observer->alive) observer->on_main();
        });
      }
    }
  }
}

}  // namespace os
