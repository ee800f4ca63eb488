#pragma once
// The steady clock in whole milliseconds, for cool-downs, caches and bounded
// waits that must not jump with the wall clock.
//
// The dictation feature stamps its waits with it; it lives here so that the
// desktop layer's own caches can use it without reaching up into the
// features.

#include <cstdint>

namespace zunt::mac::vtt_detail {

std::int64_t monotonic_now_ms_internal();

// Moves this process's clock on by `by_ms`, as if that much time had passed,
// so that a test steps past a cool-down or a cache's age instead of sleeping
// through it. The clock never goes back.
void advance_monotonic_clock_for_testing(std::int64_t by_ms);

}  // namespace zunt::mac::vtt_detail
