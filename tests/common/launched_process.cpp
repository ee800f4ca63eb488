/*
 * Spawns an executable with a merged environment, standard input on /dev/null, and standard output
 * and error sharing one pipe. A reader thread appends everything from the pipe to output_ under
 * mutex_ and signals changed_, which wait_for_output waits on. wait_for_exit reaps the child
 * within a timeout and joins the reader. The destructor kills and reaps a child that is still
 * running.
 */
#include "common/launched_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/process_wait.h"

extern char** environ;

namespace ondrix::test {

LaunchedProcess::LaunchedProcess(const std::string& executable, const std::vector<std::string>& args,
                                 const std::map<std::string, std::optional<std::string>>& environment,
                                 const std::string& working_directory) {
  std::map<std::string, std::string> merged;
  // The inherited environment comes first; an entry without '=' is dropped.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    // A value overrides or adds a variable, and nullopt removes it: {"HOME", std::nullopt} starts
    // the child without HOME.
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  auto envp = exec_argv(env_text);

  std::vector<std::string> argv_text = {executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = exec_argv(argv_text);

  int pipe_fds[2];
  // With O_CLOEXEC, the child holds the pipe only as the descriptors dup2 installs, so the reader
  // sees end of file once every process holding the write end has closed it.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  const int rc = ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  output_fd_ = pipe_fds[0];
  // On failure output_ holds the reason, pid_ is -1 and no reader starts, so wait_for_exit returns
  // nullopt.
  if (rc != 0) {
    pid_ = -1;
    output_ = "cannot start " + executable + ": " + std::strerror(rc);
    return;
  }
  reader_ = std::thread([this] { read_output(); });
}

LaunchedProcess::~LaunchedProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap_by(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) ::close(output_fd_);
}

void LaunchedProcess::read_output() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(output_fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> guard(mutex_);
    // Zero or an error ends the reading; output_closed_ lets waiters give up on text that can no
    // longer arrive.
    if (n <= 0) {
      output_closed_ = true;
      changed_.notify_all();
      return;
    }
    output_.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

std::string LaunchedProcess::output() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return output_;
}

bool LaunchedProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also stops at end of output, so the trailing find tells whether the text
  // actually arrived.
  return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos || output_closed_; }) &&
         output_.find(text) != std::string::npos;
}

void LaunchedProcess::send_signal(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::optional<int> LaunchedProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_) {
    auto status = reap_by(pid_, std::chrono::steady_clock::now() + timeout);
    // On timeout the child stays unreaped, so a later call or the destructor can still reap it.
    if (!status) return std::nullopt;
    reaped_ = true;
    // A child that died of a signal leaves exit_code_ unchanged.
    if (WIFEXITED(*status)) exit_code_ = WEXITSTATUS(*status);
  }
  if (reader_.joinable()) reader_.join();
  return exit_code_;
}

}  // namespace ondrix::test
