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

}  // namespace os
