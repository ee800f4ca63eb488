/*
 * Counts the entries in /proc/self/task, making and joining one thread first so a sanitizer helper
 * thread is already counted.
 */
#include "common/thread_count.h"

#include <filesystem>
#include <thread>

namespace ondrix::test {

std::size_t thread_count() {
  std::thread([] {}).join();
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace ondrix::test
