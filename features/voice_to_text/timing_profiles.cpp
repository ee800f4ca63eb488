/*
 * Maps a profile name, read from settings and normalised, to the stream's auto-commit interval and
 * stop waits; an untested name gets the fast waits but the balanced commit interval.
 */
#include "features/voice_to_text/timing_profiles.h"

#include <algorithm>
#include <cctype>

#include "support/settings_store.h"

namespace zunt::mac::vtt_detail {

std::string normalize_profile_setting(std::string value, const char* fallback) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "fast" || value == "balanced" || value == "conservative") return value;
  return fallback != nullptr ? std::string(fallback) : std::string("balanced");
}

std::string resolve_profile_setting(const SettingsStore& settings, const char* key, const char* fallback) {
  // A null fallback becomes "", so an unknown setting then normalises to "" rather than
  // "balanced".
  const std::string fallback_text = fallback != nullptr ? fallback : "";
  const std::string value = settings.get_string(key != nullptr ? key : "", fallback_text);
  return normalize_profile_setting(value, fallback_text.c_str());
}

int64_t auto_commit_interval_seconds(const std::string& profile, uint64_t pending_bytes) {
  if (profile == "conservative") return 18;
  // One second of audio is 32 000 bytes.
  const bool fast = profile == "fast";
  // E.g. 100 000 bytes, about 3.1 s, lands in the third band: 7 s fast, 8 s balanced.
  if (pending_bytes < 32000) return fast ? 10 : 12;
  if (pending_bytes < 64000) return fast ? 8 : 10;
  if (pending_bytes < 128000) return fast ? 7 : 8;
  if (pending_bytes < 192000) return fast ? 6 : 7;
  // From 192 000 bytes on, both profiles give 6 s.
  return 6;
}

int64_t final_flush_wait_ms(const std::string& profile, bool has_text) {
  if (profile == "conservative") return has_text ? 1000 : 3000;
  if (profile == "balanced") return has_text ? 600 : 1500;
  return has_text ? 450 : 1100;
}

StopWaits stop_waits(const std::string& profile) {
  StopWaits waits{500, 900, 1100, 0};
  if (profile == "conservative") waits = {1200, 2300, 3000, 0};
  if (profile == "balanced") waits = {650, 1150, 1500, 0};
  // The final transcript may follow a late connect; the cap keeps the
  // slowest profile's stop within a few seconds.
  waits.finalize_budget_ms = std::min<int64_t>(waits.flush_ms + waits.second_connecting_ms, 4800) + 1200;
  return waits;
}

}  // namespace zunt::mac::vtt_detail
