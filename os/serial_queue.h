#pragma once
// Runs submitted work one item at a time, in submission order, on a thread
// the queue owns. Destruction runs what is already queued, then joins.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace os {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label = {});
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> work);
  // Runs `work` on the queue after what was submitted before it and returns
  // once it has run. On the queue's own thread it runs at once, inline:
  // waiting there for the queue would wait for ever.
  void sync(const std::function<void()>& work);
  // True on the queue's own thread.
  bool is_current() const;
  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> pending_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace os
