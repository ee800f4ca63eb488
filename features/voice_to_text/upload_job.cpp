/*
 * Makes job identifiers from a time and a process-wide atomic counter, and retry waits as a
 * shifted unit.
 */
#include "features/voice_to_text/upload_job.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

namespace features::stt_uploader {
namespace {

std::atomic<uint64_t> g_job_counter{0};

}  // namespace

std::string make_upload_job_id(int64_t unix_ms) {
  const uint64_t counter = g_job_counter.fetch_add(1, std::memory_order_relaxed);
  std::array<char, 16> hex{};
  const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), counter, 16).ptr;
  return "job_" + std::to_string(unix_ms) + "_" + std::string(hex.data(), end);
}

int64_t upload_retry_delay_ms(int32_t attempts, int64_t unit_ms) {
  // With unit_ms 1000, attempts 0 or 1 gives 2000 ms and 3 gives 8000; 20 is held to 8, giving
  // 256000.
  return unit_ms << std::clamp(attempts, 1, 8);
}

}  // namespace features::stt_uploader
