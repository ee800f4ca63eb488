/*
 * Waits on child processes without blocking past a deadline. reap_by polls a pidfd for the exit
 * before calling waitpid. run_tool spawns a command with its output in a log, reaps it through
 * reap_by, and on failure reports the log's text.
 */
#include "common/process_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ondrix::test {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // The result is clamped at 0, so a passed deadline makes poll return at once rather than wait
  // forever on -1.
  return left > 0 ? static_cast<int>(left) : 0;
}

std::optional<int> reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // pidfd_open is called through syscall; the descriptor becomes readable when the process exits.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    // Zero means the wait timed out and a negative value is a poll error; in both cases the child
    // is left unreaped.
    if (ready <= 0) return std::nullopt;
  }
  int status = 0;
  pid_t reaped;
  do {
    // With a pidfd the child has already exited, so a blocking waitpid returns at once; without
    // one, WNOHANG reaps only a child that has already exited.
    reaped = ::waitpid(pid, &status, pidfd >= 0 ? 0 : WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) return std::nullopt;
  return status;
}

std::vector<char*> exec_argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::string run_tool(const std::string& executable, const std::vector<std::string>& args,
                     const std::filesystem::path& log, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv_text = {executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = exec_argv(argv_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order, so stderr is duplicated from the log that was just opened as
  // stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "cannot start " + executable + ": " + std::strerror(rc);

  auto status = reap_by(pid, std::chrono::steady_clock::now() + timeout);
  std::string failure;
  if (!status) {
    ::kill(pid, SIGKILL);
    reap_by(pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    failure = " did not finish in time";
  } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    failure = " failed";
  }
  if (failure.empty()) return {};
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  return executable + failure + ": " + text.str();
}

}  // namespace ondrix::test
