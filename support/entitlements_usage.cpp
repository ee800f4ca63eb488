#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/json_integer.h"

namespace zunt::mac {

namespace {

// Usage is shown, never waited for by the user: a stalled answer is dropped
// early.
constexpr double kUsageTimeoutSeconds = 10;

// The reply's keys, each with the field it fills.
struct UsageField {
  const char* key;
  int64_t UsageSummary::*field;
};

constexpr UsageField kUsageFields[] = {
    {"period_start", &UsageSummary::period_start},
    {"period_end", &UsageSummary::period_end},
    {"stt_ms", &UsageSummary::stt_ms},
    {"tts_chars", &UsageSummary::tts_chars},
    {"tts_ms", &UsageSummary::tts_ms},
    {"smart_cmd_tokens", &UsageSummary::smart_cmd_tokens},
    {"words", &UsageSummary::words},
    {"stt_words", &UsageSummary::stt_words},
    {"tts_words", &UsageSummary::tts_words},
    {"smart_cmd_words", &UsageSummary::smart_cmd_words},
    {"time_saved_minutes", &UsageSummary::time_saved_minutes},
};

// One bad field spoils the whole summary rather than showing a wrong 0.
std::optional<UsageSummary> parse_usage(const std::string& body) {
  const auto intake = os::parse_untrusted_json(body);
  if (!intake.ok()) {
    os::system_log("[Entitlements] Usage reply refused: ", intake.error);
    return std::nullopt;
  }
  const auto& reply = intake.value;
  if (!reply.is_object()) return std::nullopt;
  UsageSummary summary;
  for (const auto& [key, field] : kUsageFields) {
    const auto value = support::json_member_int64(reply, key, 0);
    if (!value) return std::nullopt;
    summary.*field = *value;
  }
  return summary;
}

}  // namespace

std::optional<UsageSummary> EntitlementsClient::fetch_usage_summary() {
  const std::string base = get_accounts_url().value_or("");
  std::string token = get_entitlement_jwt();
  if (token.empty()) return std::nullopt;

  const std::string url = base + "/v1/usage";
  HttpClient::Headers headers{{"Accept", "application/json"}, {"Authorization", "Bearer " + token}};
  auto response = http.get(url, headers, kUsageTimeoutSeconds);
  if (response.status_code == 401) {
    // The caller contract (fetch, store, retry once), with the store
    // refused when the identity changed during the exchange.
    const auto fresh = refresh_single_flight(/*reuse_cached=*/false);
    if (store_refreshed_jwt(fresh)) {
      headers["Authorization"] = "Bearer " + *fresh.jwt;
      response = http.get(url, headers, kUsageTimeoutSeconds);
    }
  }
  if (response.status_code != 200 || response.body.empty()) return std::nullopt;
  return parse_usage(response.body);
}

}  // namespace zunt::mac
