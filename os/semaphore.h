#pragma once
// A counting semaphore whose waits are always bounded: a thread never waits
// for another without a limit it chose.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace os {

class Semaphore {
 public:
  explicit Semaphore(int initial = 0) : count_(initial) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // True when a signal was taken before `timeout` passed.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
};

}  // namespace os
