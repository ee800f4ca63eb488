#pragma once
// A counting semaphore whose waits are always bounded: a thread never waits
// for another without a limit it chose.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace os {

class Semaphore {
 public:
  explicit Semaphore(int initial = 0) : count_(initial) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // True when a signal was taken before `timeout` passed.
  bool wait_for(std::chrono::milliseconds timeout);
  // The same, but the wait also ends (false, no signal taken) the moment
  // `stop` is requested, so that a thread told to stop leaves at once.
  bool wait_for(std::chrono::milliseconds timeout, const std::stop_token& stop);

 private:
  std::mutex mutex_;
  // Of the kind that a stop request can wake too.
  std::condition_variable_any cv_;
  int count_;
};

}  // namespace os
