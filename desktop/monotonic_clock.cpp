/*
 * Adds a process-wide offset, raised only by positive test steps, to the steady clock's
 * milliseconds, so readings never run backwards.
 */
#include "desktop/monotonic_clock.h"

#include <atomic>
#include <chrono>

namespace zunt::mac::vtt_detail {

namespace {

std::atomic<std::int64_t> g_advanced_ms{0};

}  // namespace

std::int64_t monotonic_now_ms_internal() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + g_advanced_ms.load();
}

void advance_monotonic_clock_for_testing(std::int64_t by_ms) {
  if (by_ms > 0) g_advanced_ms += by_ms;
}

}  // namespace zunt::mac::vtt_detail
