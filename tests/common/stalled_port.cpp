#include "common/stalled_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace ondrix::test {

StalledPort::StalledPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The kernel completes connections up to the backlog without an accept,
  // and takes the bytes sent on them; nothing is ever read or answered.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ::listen(fd_, 128) == 0) {
    port_ = ntohs(address.sin_port);
    std::snprintf(url_, sizeof url_, "http://127.0.0.1:%d", port_);
  }
}

StalledPort::~StalledPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ondrix::test
