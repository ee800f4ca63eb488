/*
 * Sends one newline-terminated request over a Unix stream socket and waits for the first answer
 * line within a time bound. exchange builds the address, connects and sends. read_answer then
 * polls and gathers chunks until a newline arrives, the peer closes or the deadline passes. Each
 * failure comes back as an Exchange with error set and answer empty.
 */
#include "tools/desktopctl/control_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/files.h"

namespace ondrix::desktopctl {

namespace {

// Closes the descriptor on every way out.
struct Socket {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// The first line the program sends, without its newline, within the bound.
Exchange read_answer(int fd, std::chrono::milliseconds answer_within) {
  // One deadline covers the whole answer, so many small chunks cannot stretch the wait past
  // answer_within.
  const auto deadline = std::chrono::steady_clock::now() + answer_within;
  std::string answer;
  for (;;) {
    const auto newline = answer.find('\n');
    // Any bytes after the first newline are dropped.
    if (newline != std::string::npos) return {answer.substr(0, newline), {}};
    // Rounded up, so 0.4 ms left polls for 1 ms instead of reporting a timeout early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {{}, "no answer within " + std::to_string(answer_within.count()) + " ms"};
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // A poll timeout loops back so that the deadline check above reports it.
    if (polled <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {{}, "the program closed the connection without an answer"};
    answer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

Exchange exchange(const std::filesystem::path& socket, const std::string& request,
                  std::chrono::milliseconds answer_within) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must leave room for the terminating zero, which the zeroed address already
  // supplies.
  if (socket.native().size() >= sizeof(address.sun_path)) return {{}, "socket path too long: " + socket.string()};
  socket.native().copy(address.sun_path, socket.native().size());

  Socket connection;
  if (connection.fd < 0) return {{}, std::string("socket: ") + std::strerror(errno)};
  if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return {{}, "no running program answers at " + socket.string() + ": " + std::strerror(errno)};
  }
  if (!os::send_all(connection.fd, request + "\n")) {
    // errno is saved now because the calls inside read_answer may overwrite it.
    const std::string failed = std::string("send: ") + std::strerror(errno);
    // A program that turns the connection away (too many at once) says why
    // before it closes it; that, not the failed send, is the answer.
    Exchange refused = read_answer(connection.fd, answer_within);
    if (refused.error.empty()) return refused;
    return {{}, failed};
  }
  return read_answer(connection.fd, answer_within);
}

}  // namespace ondrix::desktopctl
