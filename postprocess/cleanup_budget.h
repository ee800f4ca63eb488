#pragma once
// How long the language-model formatter may take for one dictation: short
// dictations get short budgets, long ones and the long-form categories more.
//
// From the settings "behavior.voice_to_text.cleanupConnectTimeoutMs"
// (default 3000, clamped to 250..15000; only its value + 250 counts, as the
// floor of every budget) and "behavior.voice_to_text.cleanupTotalTimeoutMs"
// (default 7000; raised to the floor, capped at 60000):
//
//   words W, bytes B                     budget
//   W <= 8   and B <= 64                 min(total, 3200)
//   W <= 20  and B <= 180                min(total, 4200)
//   W <= 40  and B <= 360                min(total, 5600)
//   W <= 120 or  B <= 900                max(total, 7000)
//   W <= 250 or  B <= 1800               max(total, 9000)
//   otherwise                            max(total, 11000)
//
// then, for "document" and "notes": at least 12000 when B > 700 or W > 80,
// at least 14000 when held 8 minutes or more, at least 18000 when held more
// than 12 minutes; for the other categories at least 12000 when held more
// than 12 minutes. The result is clamped to floor..60000.
//
// Pure; milliseconds throughout.

#include <cstddef>
#include <string>

namespace zunt {

namespace mac {
class SettingsStore;
}

struct CleanupTimeoutSettings {
  int connect_ms = 3000;
  int total_ms = 7000;
};

CleanupTimeoutSettings read_cleanup_timeout_settings(const mac::SettingsStore& settings);

int cleanup_time_budget_ms(const CleanupTimeoutSettings& timeouts, std::size_t words, std::size_t bytes,
                           int held_duration_ms, const std::string& category);

// The categories whose dictations are worth fetching an account token over
// the network for: "document", "notes", "email" and "code".
bool allows_network_token_fetch(const std::string& category);

}  // namespace zunt
