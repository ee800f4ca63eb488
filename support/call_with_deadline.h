#pragma once
// A blocking call that a caller may wait for only so long: the call runs on
// a thread of the registry (thread_manager.h), and the caller waits for its
// answer until a deadline. When the deadline comes first the caller goes on
// without an answer; the call finishes in the background and its answer is
// dropped. Its thread is joined with the registry's at shut-down, so the
// call may use only what outlives that (the application's services do).
//
// For calls whose effect is worth having even when it comes late, such as
// an account-token refresh that the next request will use.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "support/thread_manager.h"

namespace support {

// `work()` -> T on a registered thread; its answer when it came by
// `deadline`, else nothing. A call that throws, or a thread that cannot be
// started, also gives nothing (the latter at once).
template <typename T, typename Work>
std::optional<T> call_with_deadline(Work work, std::chrono::steady_clock::time_point deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<T> value;
  };
  auto shared = std::make_shared<Shared>();
  try {
    ThreadManager::instance().spawn([shared, work = std::move(work)]() mutable {
      std::optional<T> value;
      try {
        value.emplace(work());
      } catch (...) {
        // No answer; the waiter learns it at once.
      }
      {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->value = std::move(value);
        shared->done = true;
      }
      shared->ended.notify_all();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->ended.wait_until(lock, deadline, [&] { return shared->done; });
  return shared->done ? std::move(shared->value) : std::nullopt;
}

}  // namespace support
