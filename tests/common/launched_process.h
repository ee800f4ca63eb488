#pragma once
// A program of ours started as a child process, as a user would start it:
// its own environment, standard output and error collected together, and
// bounded waits for what it prints and for its exit. The destructor kills
// and reaps a child that is still running.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ondrix::test {

class LaunchedProcess {
 public:
  // `environment` is laid over this process's environment; a value of
  // nullopt removes the variable.
  LaunchedProcess(const std::string& executable, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& environment,
                  const std::string& working_directory = {});
  ~LaunchedProcess();
  LaunchedProcess(const LaunchedProcess&) = delete;
  LaunchedProcess& operator=(const LaunchedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Everything printed so far (standard output and error, interleaved).
  std::string output() const;
  // True once `text` appeared in the output, within `timeout`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

  void send_signal(int signal);
  // The exit code, or nullopt when it did not exit in time or died of a signal.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  void read_output();

  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
  bool output_closed_ = false;
  std::thread reader_;
};

}  // namespace ondrix::test
