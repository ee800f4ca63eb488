#pragma once
// A loopback service that has stalled: it listens, so connections are made
// and requests are sent, but it never reads or answers anything. Requests to
// it end only by their own timeouts or by being cancelled.

namespace ondrix::test {

class StalledPort {
 public:
  StalledPort();
  ~StalledPort();
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  const char* url() const { return url_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  char url_[40] = {};
};

}  // namespace ondrix::test
