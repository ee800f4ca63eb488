#pragma once
// A loopback port where nothing listens, for the lifetime of the object: the
// port is bound (so nobody else can take it) but never listened on, so every
// connection attempt is refused at once.

namespace ondrix::test {

class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace ondrix::test
