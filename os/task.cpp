#include "os/task.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os::task {
namespace {

// Async-signal-safe: runs in the forked child of a possibly multi-threaded
// parent.
void report_errno_and_exit(int fd, int code) {
  const int error = errno;
  (void)!::write(fd, &error, sizeof(error));
  ::_exit(code);
}

}  // namespace

LaunchResult launch_detached(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_storage;
  argv_storage.reserve(arguments.size() + 1);
  argv_storage.push_back(executable);
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The exec error, if any, comes back through a pipe that exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {false, std::strerror(errno)};

  // Fork twice: the task is handed to the system at once, so it never
  // lingers as a child of this process.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {false, std::strerror(error)};
  }
  if (intermediate == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t task = ::fork();
    if (task < 0) report_errno_and_exit(report[1], 1);
    if (task > 0) ::_exit(0);
    ::execv(executable.c_str(), argv.data());
    report_errno_and_exit(report[1], 127);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof(child_error));
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(child_error))) {
    return {false, "launch path not accessible: " + executable + " (" + std::strerror(child_error) + ")"};
  }
  return {true, {}};
}

std::string open_application_command() {
  // No launch services here: run the bundle's executable, the one file in
  // Contents/MacOS that may be executed.
  return "/bin/sh -c 'for exe in \"$0\"/Contents/MacOS/*; do "
         "if [ -f \"$exe\" ] && [ -x \"$exe\" ]; then exec \"$exe\"; fi; done; exit 1'";
}

}  // namespace os::task
