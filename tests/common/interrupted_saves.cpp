#include "common/interrupted_saves.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "common/child_process.h"
#include "common/temp_home.h"

namespace ondrix::test {
namespace {

bool read_one_byte(int fd) {
  char byte = 0;
  ssize_t got;
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool SaveKiller::kill_while_saving(const std::function<void()>& save) {
  int saved[2];
  if (::pipe(saved) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(saved[0]);
    ::close(saved[1]);
    return false;
  }
  if (pid == 0) {
    ::close(saved[0]);
    const char starting = 1;
    for (;;) {
      if (::write(saved[1], &starting, 1) != 1) ::_exit(1);
      save();
    }
  }
  ::close(saved[1]);

  // The child tells when it begins a save; the random pause spreads the
  // kills over all the steps of one. Its first save may do the child's
  // one-time setup too (a controller made on first use), which would take
  // up most of the span and most of the kills: the kill and the span both
  // start from its second.
  bool started = read_one_byte(saved[0]) && read_one_byte(saved[0]);
  if (started && save_span_.count() == 0) {
    const auto first = std::chrono::steady_clock::now();
    started = read_one_byte(saved[0]);
    save_span_ = std::max(std::chrono::microseconds(1), std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now() - first));
  }
  if (started) {
    using Count = std::chrono::microseconds::rep;
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<Count>(0, save_span_.count())(random_)));
  }
  ::kill(pid, SIGKILL);
  reap(pid);
  ::close(saved[0]);
  return started;
}

std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

std::filesystem::path leave_abandoned_temporary(const std::filesystem::path& file, const std::string& contents) {
  std::filesystem::path written;
  int named[2];
  if (::pipe(named) != 0) return written;
  // The child writes it under its own process id and ends.
  ChildProcess writer([&] {
    const std::string temporary = file.string() + ".tmp-" + std::to_string(::getpid()) + "-0";
    write_text(temporary, contents);
    return ::write(named[1], temporary.data(), temporary.size()) == static_cast<ssize_t>(temporary.size()) ? 0 : 1;
  });
  ::close(named[1]);
  const int code = writer.wait();
  std::string name;
  char buffer[512];
  for (ssize_t got; (got = ::read(named[0], buffer, sizeof buffer)) > 0;) {
    name.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(named[0]);
  if (code == 0) written = name;
  return written;
}

}  // namespace ondrix::test
