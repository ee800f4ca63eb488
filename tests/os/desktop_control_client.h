#pragma once
// A test's connection to a desktop control socket: raw lines out, answer
// lines back, each read bounded.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "os/files.h"

namespace ondrix::test {

class ControlClient {
 public:
  explicit ControlClient(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~ControlClient() { ::close(fd_); }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool connected() const { return connected_; }
  // Ends this side's sending and receiving; a send that waits gives up.
  void shut_down() { ::shutdown(fd_, SHUT_RDWR); }
  bool send(const std::string& text) { return os::send_all(fd_, text); }
  // The next answer line; nullopt when the connection closed or nothing
  // came within 30 s.
  std::optional<std::string> read_line() {
    for (;;) {
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 30000) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // True once the server closed the connection (within 30 s).
  bool closed_by_server() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace ondrix::test
