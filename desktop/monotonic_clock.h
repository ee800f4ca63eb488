#pragma once
// The steady clock in whole milliseconds, for caches and bounded waits that
// must not jump with the wall clock.
//
// It belongs with the dictation feature's helpers, which stamp their waits
// with it; it lives here so that the desktop layer's own caches can use it
// without reaching up into the features.

#include <cstdint>

namespace zunt::mac::vtt_detail {

std::int64_t monotonic_now_ms_internal();

}  // namespace zunt::mac::vtt_detail
