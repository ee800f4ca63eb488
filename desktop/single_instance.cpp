#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/distributed_notifications.h"
#include "os/files.h"
#include "os/paths.h"
#include "os/system_log.h"

namespace platform::macos::single_instance {

std::filesystem::path lock_file_path() {
  const auto support = os::user_application_support_directory();
  return support ? *support / "Zunt" / kLockFileName : std::filesystem::path();
}

Guard acquire() {
  const auto path = lock_file_path();
  if (path.empty()) {
    os::system_log("[SingleInstance][macOS] no HOME to keep the lock in, continuing as primary instance");
    return {-1, true};
  }
  // The folder keeps every other user away from the file, whatever its mode.
  std::string error;
  if (!os::ensure_private_folder(path.parent_path(), &error)) {
    os::system_log("[SingleInstance][macOS] ", os::escape_for_log(error), ", continuing as primary instance");
    return {-1, true};
  }
  return acquire_at(path.c_str());
}

Guard acquire_at(const char* lock_file_path) {
  // Close-on-exec: a child (a relaunch shell, a link opener) must not keep
  // the lock after we exit. No-follow: a planted link must not redirect the
  // lock to a file of somebody else's choosing.
  const int fd = ::open(lock_file_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    os::system_log("[SingleInstance][macOS] open failed for ", os::escape_for_log(lock_file_path), " (errno=", error,
                   ", message=", std::strerror(error), "), continuing as primary instance");
    return {-1, true};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {fd, true};
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return {-1, false};
  os::system_log("[SingleInstance][macOS] flock failed (errno=", error, ", message=", std::strerror(error),
                 "), continuing as primary instance");
  return {-1, true};
}

void release(Guard& guard) {
  if (guard.fd >= 0) {
    ::flock(guard.fd, LOCK_UN);
    ::close(guard.fd);
  }
  guard.fd = -1;
  guard.primary = true;
}

bool notify_primary_instance() {
  return os::DistributedNotificationCenter::default_center().post(activation_notification_name());
}

const char* activation_notification_name() { return "ai.ondrix.zunt.activate"; }

}  // namespace platform::macos::single_instance
