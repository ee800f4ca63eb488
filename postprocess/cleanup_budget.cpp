/*
 * Computes the formatter's time budget from two timeout settings, the dictation's size, how long
 * it was held and its category. It also names the categories that justify a network token fetch.
 * read_cleanup_timeout_settings supplies the values that cleanup_time_budget_ms clamps and bands.
 */
#include "postprocess/cleanup_budget.h"

#include <algorithm>

#include "support/settings_store.h"

namespace zunt {
namespace {

constexpr int kLongestBudgetMs = 60000;
constexpr int kEightMinutesMs = 8 * 60 * 1000;
constexpr int kTwelveMinutesMs = 12 * 60 * 1000;

// The three short bands need both limits and may cut below the configured total; the longer bands
// need either limit and only raise it. Example: total 7000, 100 words, 2000 bytes gives max(7000,
// 7000) = 7000.
int length_band_ms(int total, std::size_t words, std::size_t bytes) {
  if (words <= 8 && bytes <= 64) return std::min(total, 3200);
  if (words <= 20 && bytes <= 180) return std::min(total, 4200);
  if (words <= 40 && bytes <= 360) return std::min(total, 5600);
  if (words <= 120 || bytes <= 900) return std::max(total, 7000);
  if (words <= 250 || bytes <= 1800) return std::max(total, 9000);
  return std::max(total, 11000);
}

}  // namespace

CleanupTimeoutSettings read_cleanup_timeout_settings(const mac::SettingsStore& settings) {
  return {settings.get_int("behavior.voice_to_text.cleanupConnectTimeoutMs", 3000),
          settings.get_int("behavior.voice_to_text.cleanupTotalTimeoutMs", 7000)};
}

int cleanup_time_budget_ms(const CleanupTimeoutSettings& timeouts, std::size_t words, std::size_t bytes,
                           int held_duration_ms, const std::string& category) {
  // Example: connect 3000 gives a floor of 3250. A total of 2000 is raised to 3250, so even a
  // three-word dictation gets 3250 rather than its band's 3200.
  const int floor = std::clamp(timeouts.connect_ms, 250, 15000) + 250;
  const int total = std::clamp(timeouts.total_ms, floor, kLongestBudgetMs);
  int budget = length_band_ms(total, words, bytes);
  if (category == "document" || category == "notes") {
    if (bytes > 700 || words > 80) budget = std::max(budget, 12000);
    if (held_duration_ms >= kEightMinutesMs) budget = std::max(budget, 14000);
    if (held_duration_ms > kTwelveMinutesMs) budget = std::max(budget, 18000);
  } else if (held_duration_ms > kTwelveMinutesMs) {
    budget = std::max(budget, 12000);
  }
  return std::clamp(budget, floor, kLongestBudgetMs);
}

bool allows_network_token_fetch(const std::string& category) {
  return category == "document" || category == "notes" || category == "email" || category == "code";
}

}  // namespace zunt
