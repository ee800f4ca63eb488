#pragma once
// The process-wide registry of background threads.
//
// Every fire-and-forget worker is started through `spawn` instead of being
// detached, so that shut-down can wait for all of them. Callers never get a
// handle: a worker that must report completion does so itself.
//
// The list is kept short without a timer: once 32 threads are registered and
// no reaper is at work, the next `spawn` hands the threads that have ended
// to a reaper thread that joins them. Those still running stay registered:
// a thread that lives as long as the program (the idle loop) would hold a
// reaper up for good, and every thread after it would pile up unjoined,
// each keeping its stack. While a reaper works, new threads keep piling up
// past 32; the first `spawn` after it has finished hands over what ended.
//
// `join_all` (called on the main thread as the last step of shut-down, and by
// the registry's own destruction at process exit) joins every registered
// thread and the reaper. It must not be called from a registered thread: it
// would wait for itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace support {

class ThreadManager {
 public:
  // The single registry, built on first use; destroyed at process exit, which
  // joins whatever is still registered.
  static ThreadManager& instance();

  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;
  ~ThreadManager();

  // Starts a thread running `work` and registers it. Never waits for a worker.
  // When the platform cannot create a thread, the std::system_error escapes to
  // the caller and nothing is registered for this call.
  template <typename F>
  void spawn(F&& work) {
    std::lock_guard<std::mutex> guard(mutex);
    cleanup_finished();
    hand_over_if_full();
    reserve_slot();  // so that registering the new thread cannot fail after it runs
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_unique<std::thread>([work = std::forward<F>(work), ended]() mutable {
      work();
      ended->store(true);
    });
    threads.push_back(Slot{std::move(thread), std::move(ended)});
  }

  // Joins every registered thread and the reaper, leaving the registry empty.
  // Threads spawned while it waits land in the fresh list and are left for a
  // later call.
  void join_all();

  // Diagnostics, for logs and tests; nothing may base a decision on them.
  std::size_t registered_count();
  // For tests: whether a reaper is at work, and a wait until none is; false
  // when `timeout` passed first.
  bool is_reaping_for_testing() const { return reaping.load(); }
  bool wait_until_reaper_idle_for_testing(std::chrono::milliseconds timeout);

 private:
  struct Slot {
    std::unique_ptr<std::thread> thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last step
  };
  using ThreadList = std::vector<Slot>;

  ThreadManager() = default;

  // With `mutex` held: drops registered threads that are no longer joinable,
  // keeping the order of the rest. Empty slots stay.
  void cleanup_finished();
  // With `mutex` held: when 32 or more threads are registered and no reaper
  // works, hands those that have ended to a new reaper.
  void hand_over_if_full();
  void reserve_slot();
  void reap(ThreadList& list);

  std::mutex mutex;                  // guards `threads` and `reaper`
  ThreadList threads;                // in spawn order
  std::thread reaper;                // the most recent reaper, or empty
  std::atomic<bool> reaping{false};  // from hand-over until that reaper has joined its list

  // Lets `wait_until_reaper_idle_for_testing` sleep until the reaper clears `reaping`.
  // Deliberately not `mutex`: `spawn` joins a finished reaper while holding it.
  std::mutex reaper_idle_mutex;
  std::condition_variable reaper_idle;
};

}  // namespace support
