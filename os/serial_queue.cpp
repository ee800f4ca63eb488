/*
 * A single worker thread drains a locked deque of work; async enqueues and wakes it, sync enqueues
 * a wrapper and blocks until that signals, and the destructor raises stopping_ and joins once the
 * queue is empty.
 */
#include "os/serial_queue.h"

namespace os {

// worker_ is the last member, so everything run() touches exists before the thread starts.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
  if (is_current()) {
    work();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // On the caller's stack: the caller waits until the queue has let go of it.
  Done finished;
  async([&work, &finished] {
    work();
    std::lock_guard<std::mutex> guard(finished.mutex);
    finished.done = true;
    // Notifying while holding finished.mutex keeps the caller from returning, and destroying
    // finished, until this lambda is done with it.
    finished.cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(finished.mutex);
  finished.cv.wait(lock, [&] { return finished.done; });
}

bool SerialQueue::is_current() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and everything queued has run
    auto work = std::move(pending_.front());
    pending_.pop_front();
    // Unlocked while work runs, so work may itself call async without deadlocking.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace os
