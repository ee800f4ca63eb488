#include "desktop/monotonic_clock.h"

#include <chrono>

namespace zunt::mac::vtt_detail {

std::int64_t monotonic_now_ms_internal() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zunt::mac::vtt_detail
