#pragma once
// A forked copy of the test process that runs one function and exits with
// its result: for tests that need a second real process (file locks held by
// another process) or a limit that must not reach the test process itself.
// Fork only while the test process runs no other threads.

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace ondrix::test {

class ChildProcess {
 public:
  // The child runs `body` and exits with its result (125 when it throws),
  // skipping the exit handlers of the test process.
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();  // waits, when `wait` has not
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&&) = delete;

  // The child's exit code; -1 when fork failed or the child died of a signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// From now on, in this process, writing a regular file beyond `bytes` fails
// with EFBIG (instead of raising SIGXFSZ). Being a resource limit, it holds
// for root too. Meant for a child process.
void limit_file_size(std::size_t bytes);

// Threads of this process now; a test that forks checks it is 1 first.
int running_thread_count();

}  // namespace ondrix::test
