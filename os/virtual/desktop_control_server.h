#pragma once
// The local socket the desktop control commands are served on: a stream
// socket at a path, owner-only, one JSON request per line in and one JSON
// answer per line out, any number of requests per connection.
//
// Threads: one accepts connections and one serves each open connection (at
// most kMostConnections at a time; one more is told so and closed). All are
// owned here and joined by `stop`, which also wakes every connection that
// waits to read or to write, and every command that waits. No command
// blocks on anything another process holds (a WAV path must name a regular
// file), so quitting never waits on a client.
//
// A line longer than kLongestRequest is answered with an error and ends its
// connection: nothing after it can be told apart from its rest.
//
// A place is kept only while it is used: a connection that has not sent a
// whole request line within the idle limit of opening or of its last
// answer, or that does not take an answer within it, is told so (when it
// still listens) and closed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "os/virtual/desktop_control_commands.h"

namespace os::virtual_desktop {

class DesktopControlServer {
 public:
  static constexpr std::size_t kLongestRequest = 64 * 1024;
  static constexpr std::size_t kMostConnections = 8;
  static constexpr std::chrono::milliseconds kIdleLimit{10000};

  explicit DesktopControlServer(std::chrono::milliseconds idle_limit = kIdleLimit) : idle_limit_(idle_limit) {}
  ~DesktopControlServer() { stop(); }
  DesktopControlServer(const DesktopControlServer&) = delete;
  DesktopControlServer& operator=(const DesktopControlServer&) = delete;

  // Listens at `socket`, making its folder owner-only (0700) and the socket
  // 0600. A socket file nobody answers on (left by a crashed run) is
  // replaced; one that a live process answers on, or a file that is no
  // socket, is left alone and starting fails. False, with the reason in
  // `error`, when it cannot listen; also while it already serves.
  bool start(const std::filesystem::path& socket, std::string* error);
  // Ends every connection, joins every thread and removes the socket file
  // (unless another process has put its own in its place). Idempotent.
  void stop();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  using Clock = std::chrono::steady_clock;
  enum class Readiness { ready, timed_out, stopping };

  void accept_connections();
  void serve(Connection& connection);
  // Waits until `fd` is ready for `events`, the deadline passes (none:
  // never) or the server stops.
  Readiness wait_ready(int fd, short events, std::optional<Clock::time_point> deadline = std::nullopt) const;
  // All of `line`, taken by the client within the idle limit.
  bool send_line(int fd, const std::string& line) const;
  void reap_finished_connections();

  const std::chrono::milliseconds idle_limit_;

  std::atomic<bool> stopping_{false};
  DesktopControlCommands commands_{stopping_};
  std::filesystem::path path_;
  dev_t device_ = 0;  // of the socket file, to know it is still ours
  ino_t inode_ = 0;
  int listen_fd_ = -1;
  // Written once by `stop` and never drained: every poll sees it from then on.
  int wake_fds_[2] = {-1, -1};
  std::thread acceptor_;
  // Touched only by the acceptor while it runs, and by `stop` after it ended.
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace os::virtual_desktop
