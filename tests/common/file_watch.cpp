/*
 * Waits for text to appear in a file by reading the file again each time inotify reports a change
 * in its parent folder, until a deadline.
 */
#include "common/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "common/process_wait.h"
#include "common/temp_home.h"

namespace ondrix::test {

bool wait_for_file_to_contain(const std::filesystem::path& path, const std::string& text,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, path.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  bool found = false;
  for (;;) {
    // Looked at after the watch is in place, so no write can slip between.
    if (read_text(path).find(text) != std::string::npos) {
      found = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // Zero ready descriptors means the deadline passed; a poll error also ends the wait, with
    // found still false.
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    char events[4096];
    // The nonblocking descriptor is drained so that the next poll waits only for fresh events; the
    // events are not decoded, because the file is simply read again.
    while (::read(fd, events, sizeof(events)) > 0) {
    }
  }
  ::close(fd);
  return found;
}

}  // namespace ondrix::test
