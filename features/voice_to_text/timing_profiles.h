#pragma once
// The named timing profiles of dictation ("fast", "balanced",
// "conservative") and the waits and intervals each one stands for.

#include <cstdint>
#include <string>

namespace zunt::mac {
class SettingsStore;
}

namespace zunt::mac::vtt_detail {

// The value lower-cased byte by byte (C locale, no trimming) when it then
// names a profile; otherwise `fallback` as given ("balanced" when null).
std::string normalize_profile_setting(std::string value, const char* fallback);
// The setting at `key` (a null key or fallback reads as ""), normalised with
// `fallback`. Never fails.
std::string resolve_profile_setting(const SettingsStore& settings, const char* key, const char* fallback);

// Seconds since the last committed transcript after which the stream
// commits by itself, for `pending_bytes` of audio sent since then. Longer
// speech commits sooner, so that no single commit has too much to finalise.
int64_t auto_commit_interval_seconds(const std::string& profile, uint64_t pending_bytes);

// How long the end of a recording waits for its last commit to come back:
// longer while no text has arrived at all.
int64_t final_flush_wait_ms(const std::string& profile, bool has_text);

// What a stop waits for under a profile: the realtime connection (two
// waits back to back), then the final transcript within `finalize_budget_ms`.
struct StopWaits {
  int64_t first_connecting_ms;
  int64_t second_connecting_ms;
  int64_t flush_ms;
  int64_t finalize_budget_ms;
};
StopWaits stop_waits(const std::string& profile);

}  // namespace zunt::mac::vtt_detail
