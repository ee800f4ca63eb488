/*
 * Forks a child that runs a function and reaps it for its exit code, beside two probes: a file
 * size limit and the thread count.
 */
#include "common/child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace ondrix::test {

ChildProcess::ChildProcess(const std::function<int()>& body) {
  pid_ = ::fork();
  // Both the parent and a failed fork (pid -1) return here; only the child runs body.
  if (pid_ != 0) return;
  int code = 125;
  try {
    code = body();
  } catch (...) {
  }
  ::_exit(code);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() { wait(); }

int ChildProcess::wait() {
  if (pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid_, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // pid_ is cleared first, so a second wait or the destructor returns the stored code without
  // waiting again.
  pid_ = -1;
  exit_code_ = (waited > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

void limit_file_size(std::size_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit is lowered; the hard limit stays as getrlimit read it.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

int running_thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number follows the eight characters of "Threads:", and stoi skips the whitespace before
    // it.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace ondrix::test
