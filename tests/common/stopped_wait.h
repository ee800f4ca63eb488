#pragma once
// For tests of waits that a stop request ends: runs the wait on a thread of
// its own, asks for the stop once that thread is under way, and gives back
// what the wait returned. A wait that ignored the stop would hold the test
// until its own (long) bound, past the test's time limit.

#include <atomic>
#include <stop_token>
#include <thread>

namespace ondrix::test {

template <class Wait>
bool result_of_stopped_wait(Wait wait) {
  std::stop_source stop;
  std::atomic<bool> waiting{false};
  bool result = false;
  std::thread waiter([&] {
    waiting = true;
    result = wait(stop.get_token());
  });
  while (!waiting) std::this_thread::yield();
  stop.request_stop();
  waiter.join();
  return result;
}

}  // namespace ondrix::test
