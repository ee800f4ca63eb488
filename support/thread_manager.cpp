/*
 * Keeps every spawned thread in a mutex-guarded list until shut-down joins it. The list stays
 * short because threads that have ended are moved to a reaper thread that joins them. Under
 * `mutex`, spawn prunes, hands over, reserves room, starts the thread and registers it, in that
 * order. `reaping` tells spawn whether a reaper still works.
 */
#include "support/thread_manager.h"

#include <algorithm>

namespace support {

namespace {

constexpr std::size_t kHandOverThreshold = 32;

}  // namespace

ThreadManager& ThreadManager::instance() {
  // A function-local static, so first use from several threads builds it only once.
  static ThreadManager registry;
  return registry;
}

ThreadManager::~ThreadManager() { join_all(); }

void ThreadManager::cleanup_finished() {
  std::erase_if(threads, [](const Slot& slot) { return slot.thread && !slot.thread->joinable(); });
}

void ThreadManager::hand_over_if_full() {
  // With 40 registered and 30 of them ended, the 30 go to a new reaper and 10 stay. If none has
  // ended, no reaper starts and `reaping` stays false.
  if (threads.size() < kHandOverThreshold || reaping.load()) return;
  // The previous reaper has already cleared `reaping`, so this waits only for
  // its last instructions.
  if (reaper.joinable()) reaper.join();

  // Shared so that the list is still ours if the reaper cannot be started:
  // dropping joinable threads would terminate the process.
  auto handed = std::make_shared<ThreadList>();
  ThreadList running;
  // Setting `ended` is each worker's last step, so a handed thread has only its return left.
  for (auto& slot : threads) (slot.ended && slot.ended->load() ? *handed : running).push_back(std::move(slot));
  threads = std::move(running);
  if (handed->empty()) return;
  reaping.store(true);
  try {
    reaper = std::thread([this, handed] { reap(*handed); });
  } catch (...) {
    // If creating the reaper failed, the ended threads go back into the list still joinable, and
    // the error reaches spawn's caller.
    for (auto& slot : *handed) threads.push_back(std::move(slot));
    reaping.store(false);
    throw;
  }
}

void ThreadManager::reserve_slot() {
  if (threads.size() < threads.capacity()) return;
  // Grows capacity by doubling, to at least 32, so a full list of 32 grows to 64. An allocation
  // failure thus happens before the new thread exists.
  threads.reserve(std::max<std::size_t>(kHandOverThreshold, threads.capacity() * 2));
}

void ThreadManager::reap(ThreadList& list) {
  for (auto& slot : list) {
    if (slot.thread && slot.thread->joinable()) slot.thread->join();
  }
  {
    // `reaping` is cleared under the waiters' mutex, so a test's wait cannot check it and then
    // miss the notification.
    std::lock_guard<std::mutex> guard(reaper_idle_mutex);
    reaping.store(false);
  }
  reaper_idle.notify_all();
}

void ThreadManager::join_all() {
  ThreadList list;
  std::thread last_reaper;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Threads are joined outside the lock, so spawn is not held up. The reaper is joined last,
    // after its own list.
    list = std::move(threads);
    threads.clear();
    if (reaper.joinable()) last_reaper = std::move(reaper);
  }
  for (auto& slot : list) {
    if (slot.thread && slot.thread->joinable()) slot.thread->join();
  }
  if (last_reaper.joinable()) last_reaper.join();
}

std::size_t ThreadManager::registered_count() {
  std::lock_guard<std::mutex> guard(mutex);
  return threads.size();
}

bool ThreadManager::wait_until_reaper_idle_for_testing(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(reaper_idle_mutex);
  return reaper_idle.wait_for(lock, timeout, [this] { return !reaping.load(); });
}

}  // namespace support
