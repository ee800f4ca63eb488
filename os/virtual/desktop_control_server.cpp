/*
 * Serves the desktop control commands over a Unix stream socket, one JSON request line in and one
 * compact JSON answer line out. `start` claims the socket path, binds and listens, then spawns the
 * acceptor thread, which spawns one `serve` thread per client and reaps finished ones. Every wait
 * goes through `wait_ready`, which polls the client descriptor together with the wake pipe. `stop`
 * writes to that pipe once, and because nothing drains it, every blocked poll returns. `stop` then
 * joins all threads and removes the socket file only if it is still the one bound here.
 */
#include "os/virtual/desktop_control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/files.h"
#include "os/system_log.h"

namespace os::virtual_desktop {

namespace {

// Zeroes the address first so the copied path ends with a NUL. The `>=` test keeps one byte for
// it: with Linux's 108-byte `sun_path`, a 107-byte path fits and a 108-byte one is refused.
bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return false;
  path.native().copy(address.sun_path, path.native().size());
  return true;
}

// Whether a live process answers on the socket at `address`.
bool answered(const sockaddr_un& address) {
  // Connecting only succeeds when some process listens on the file. A file left behind by a dead
  // run refuses the connection, so it counts as free to replace.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return connected;
}

// Dumping with indent -1 keeps the whole answer on one line, because newlines inside strings are
// escaped, so the trailing "\n" is the only line break the client sees.
std::string answer_line(const nlohmann::json& answer) {
  // Texts from the desktop may hold bytes that are no UTF-8; they must not
  // cost the answer.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Returns false so callers can write `return fail(...)`. A null `error` just drops the reason.
bool fail(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

}  // namespace

bool DesktopControlServer::start(const std::filesystem::path& socket, std::string* error) {
  // The acceptor thread is joinable exactly while serving, so it doubles as the "already started"
  // flag.
  if (acceptor_.joinable()) return fail(error, "already serving at " + path_.string());
  sockaddr_un address;
  if (!fill_address(address, socket)) return fail(error, "socket path too long: " + socket.string());
  std::string folder_error;
  // The path is checked for length before any folder is created, so an overlong path changes
  // nothing on disk.
  if (!ensure_private_folder(socket.parent_path(), &folder_error)) return fail(error, folder_error);

  struct stat existing {};
  if (::lstat(socket.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return fail(error, socket.string() + " exists and is no socket");
    // A live owner keeps its file. Only a socket nobody answers on is unlinked below, so binding
    // to the path can succeed.
    if (answered(address)) return fail(error, "another running program serves " + socket.string());
    ::unlink(socket.c_str());  // left by a run that ended without closing it
  }

  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(error, std::string("socket: ") + std::strerror(errno));
  struct stat bound {};
  // The folder already keeps others out; the mode is narrowed before anyone
  // of this user could connect through a listen.
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(socket.c_str(), 0600) != 0 || ::lstat(socket.c_str(), &bound) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The reason is built before `close`, which may overwrite `errno`. The cleanup also unlinks a
    // file this call may have bound, so a failed start leaves no socket behind.
    const std::string reason = socket.string() + ": " + std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket.c_str());
    return fail(error, reason);
  }
  path_ = socket;
  // Device and inode recorded from the bound file let `stop` tell this socket apart from one
  // another process later puts at the same path.
  device_ = bound.st_dev;
  inode_ = bound.st_ino;
  // Resets the flag that a previous `stop` set, so a server can start again after stopping.
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_connections(); });
  return true;
}

void DesktopControlServer::stop() {
  if (!acceptor_.joinable()) return;
  // Set before the wake byte, so any poll that returns for another reason still sees `stopping_`
  // and reports stopping.
  stopping_ = true;
  const char byte = 1;
  (void)!::write(wake_fds_[1], &byte, 1);
  // The acceptor is joined first. After that, nothing else touches `connections_`, so the list can
  // be walked and cleared without a lock.
  acceptor_.join();
  for (auto& connection : connections_) connection->thread.join();
  connections_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_fds_) {
    ::close(fd);
    fd = -1;
  }
  struct stat current {};
  // Removes the file only if it is still the inode bound in `start`.
  if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == device_ && current.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

void DesktopControlServer::accept_connections() {
  // Any result other than `ready` means the server is stopping, since no deadline is given.
  while (wait_ready(listen_fd_, POLLIN) == Readiness::ready) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the client gave up in between, or a transient shortage
    // Finished connections are reaped before the count is checked, so closed clients free their
    // places for this one.
    reap_finished_connections();
    if (connections_.size() >= kMostConnections) {
      // Told without waiting: a client that does not read must not hold up
      // the acceptor.
      const std::string refusal = answer_line({{"ok", false}, {"error", "too many connections"}});
      (void)!::send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The reference is taken before the `unique_ptr` moves into the list. The `Connection` lives
    // on the heap, so its address stays valid for the thread's lambda.
    Connection& started = *connection;
    connections_.push_back(std::move(connection));
    started.thread = std::thread([this, &started] { serve(started); });
  }
}

void DesktopControlServer::reap_finished_connections() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void DesktopControlServer::serve(Connection& connection) {
  const int fd = connection.fd;
  std::string pending;
  auto deadline = Clock::now() + idle_limit_;
  for (;;) {
    const std::size_t end = pending.find('\n');
    // Keeps reading while no newline has arrived and at most 64 KiB are buffered. Once more than
    // 65536 bytes arrive without a newline, control falls through to the error below.
    if (end == std::string::npos && pending.size() <= kLongestRequest) {
      const Readiness readiness = wait_ready(fd, POLLIN, deadline);
      // The same deadline applies across several chunks, so a client trickling bytes still has to
      // finish a whole line within the idle limit.
      if (readiness == Readiness::timed_out) {
        // Told without waiting: it is not listening, most likely.
        const std::string notice = answer_line(
            {{"ok", false},
             {"error", "no whole request line within " + std::to_string(idle_limit_.count()) + " ms"}});
        (void)!::send(fd, notice.data(), notice.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      if (readiness != Readiness::ready) break;
      char chunk[4096];
      const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    // A newline that arrives but lies beyond the limit is refused as well.
    if (end == std::string::npos || end > kLongestRequest) {
      send_line(fd, answer_line({{"ok", false},
                                 {"error", "request longer than " + std::to_string(kLongestRequest) + " bytes"}}));
      break;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    // A trailing CR is dropped so CRLF clients work.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines get no answer and do not push back the deadline.
    if (line.empty()) continue;
    if (!send_line(fd, answer_line(commands_.answer(line)))) break;
    deadline = Clock::now() + idle_limit_;
  }
  ::close(fd);
  // Set after `close`, so the acceptor only joins and frees a connection whose descriptor is
  // already closed.
  connection.finished = true;
}

DesktopControlServer::Readiness DesktopControlServer::wait_ready(int fd, short events,
                                                                 std::optional<Clock::time_point> deadline) const {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounding up avoids a zero timeout, and so a busy loop, when less than a millisecond is
      // left. For example, 0.3 ms left polls for 1 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Readiness::timed_out;
      // Waits are capped at 60 s. Each loop pass recomputes what is left, so long deadlines are
      // still honoured.
      timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000));
    }
    pollfd fds[2] = {{fd, events, 0}, {wake_fds_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // Any event on the wake pipe, or a failed poll, is treated as stopping.
    if (ready < 0 || fds[1].revents != 0 || stopping_) return Readiness::stopping;
    if (fds[0].revents != 0) return Readiness::ready;
  }
}

bool DesktopControlServer::send_line(int fd, const std::string& line) const {
  // The whole line shares one deadline, so a client reading a few bytes at a time cannot stretch
  // it.
  const auto deadline = Clock::now() + idle_limit_;
  std::size_t sent = 0;
  while (sent < line.size()) {
    if (wait_ready(fd, POLLOUT, deadline) != Readiness::ready) return false;
    const ssize_t wrote = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    // On EAGAIN, the loop returns to `wait_ready` for POLLOUT rather than spinning.
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (wrote < 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace os::virtual_desktop
