/*
 * A loopback server that accepts connections, reads and discards what arrives, and never replies.
 * The constructor binds a kernel-chosen port, listens, and only then starts the serve thread.
 * serve polls a wake pipe, the listening socket and every open connection, and records each accept
 * and each client close in open_ and accepted_ under mutex_. Every change is broadcast on changed_
 * for the wait methods. The destructor writes to the wake pipe and joins the thread before closing
 * any descriptor.
 */
#include "common/stalled_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ondrix::test {

StalledPort::StalledPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On any failure here or below, the constructor returns early with port_ still 0 and no thread;
  // the destructor closes only descriptors that are at least 0.
  if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so bind picks a free port, which getsockname then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd_, 128) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  std::snprintf(url_, sizeof url_, "http://127.0.0.1:%d", port_);
  // The thread starts last, once every field serve reads has been set.
  server_ = std::thread([this] { serve(); });
}

StalledPort::~StalledPort() {
  // The thread is joinable only when the constructor got as far as starting it.
  if (server_.joinable()) {
    // Any byte on the wake pipe makes serve return; joining before the closes below means serve
    // never polls a descriptor that has already been closed.
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    server_.join();
  }
  // Connections the client still holds are closed here.
  for (int fd : open_) ::close(fd);
  for (int fd : {fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

int StalledPort::connections() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return accepted_;
}

int StalledPort::open_connections() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(open_.size());
}

bool StalledPort::wait_for_connections_at_least(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock; if it is still false at the timeout the result is
  // false, e.g. asking for 3 when 2 were accepted.
  return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

bool StalledPort::wait_for_open_connections_at_most(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(open_.size()) <= count; });
}

void StalledPort::serve() {
  for (;;) {
    // The set is rebuilt every round because open_ changes: slot 0 is the wake pipe, slot 1 the
    // listener, slots from 2 on are connections.
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (int fd : open_) watched.push_back({fd, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    // The wake pipe is checked first, so a stop request wins over pending accepts or reads.
    if (watched[0].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        open_.push_back(client);
        ++accepted_;
      }
      changed_.notify_all();
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      // Read and forget whatever came; the end of the stream is the client
      // giving up.
      char discard[4096];
      // With MSG_DONTWAIT, data (n > 0), EAGAIN and EINTR keep the connection; a return of 0 (the
      // client closed) or any other error drops it.
      const ssize_t n = ::recv(watched[i].fd, discard, sizeof discard, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // The erase and the close happen together under the lock, so open_connections never counts
        // a descriptor that has been closed.
        std::erase(open_, watched[i].fd);
        ::close(watched[i].fd);
      }
      changed_.notify_all();
    }
  }
}

}  // namespace ondrix::test
