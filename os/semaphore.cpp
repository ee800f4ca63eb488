#include "os/semaphore.h"

namespace os {

void Semaphore::signal() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
  }
  cv_.notify_one();
}

bool Semaphore::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

bool Semaphore::wait_for(std::chrono::milliseconds timeout, const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A signal that came with the stop is still taken: it may carry the
  // answer the waiter was after.
  if (!cv_.wait_for(lock, stop, timeout, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace os
