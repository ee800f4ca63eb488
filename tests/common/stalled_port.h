#pragma once
// A loopback service that has stalled: it accepts connections and reads
// what is sent, but never answers. Requests to it end only by their own
// timeouts or by being cancelled; it can tell how many of the connections
// made to it the other side still holds open.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

  // Connections accepted so far, and those of them the client has not closed.
  int connections() const;
  int open_connections() const;
  bool wait_for_connections_at_least(int count, std::chrono::milliseconds timeout) const;
  // Waits until the client holds at most `count` connections open.
  bool wait_for_open_connections_at_most(int count, std::chrono::milliseconds timeout) const;

 private:
  void serve();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  char url_[40] = {};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int> open_;
  int accepted_ = 0;
  std::thread server_;
};

}  // namespace ondrix::test
