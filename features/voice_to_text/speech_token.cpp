// The single-use token that opens a realtime speech-to-text session, asked
// of the maker's backend on the user's behalf.
//
// Only the blocking fetch exists so far, with one attempt. There is no
// prefetched token, no refresh loop, no silent preflight and no network
// warm-up yet: those steps of the start and of construction do nothing.

#include <chrono>

#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/logging.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

constexpr double kTokenFetchTimeoutSeconds = 5.0;

}  // namespace

std::string VoiceToTextFeature::fetch_elevenlabs_token() {
  const auto t0 = std::chrono::steady_clock::now();
  auto latency_ms = [&t0] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  };
  const std::optional<std::string> backend = entitlements_.get_backend_url();
  if (!backend || backend->empty()) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=no_backend_url");
    support::logging::write(support::logging::Level::WARN, "VoiceToText",
                            "Speech token fetch skipped because backend URL is unavailable");
    return {};
  }
  std::string jwt = entitlements_.get_entitlement_jwt_cached();
  if (jwt.empty()) jwt = entitlements_.get_entitlement_jwt();
  if (jwt.empty()) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=no_jwt");
    support::logging::write(support::logging::Level::WARN, "VoiceToText",
                            "Speech token fetch skipped because entitlement JWT is unavailable");
    return {};
  }
  HttpClient::Headers headers = {{"Accept", "application/json"},
                                 {"Authorization", "Bearer " + jwt},
                                 {"Content-Type", "application/json"},
                                 {"X-ZUNT-TOKEN", http_.session_token()}};
  if (settings_.get_bool("privacy.noStorage", false)) headers["X-ZUNT-NO-STORE"] = "1";

  const int attempt = 1;
  const HttpResponse response = http_.post(*backend + "/v1/eleven/token", "{}", headers, kTokenFetchTimeoutSeconds);
  if (response.status_code < 200 || response.status_code > 299) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=http_status status=", response.status_code,
                   " latency_ms=", latency_ms());
    support::logging::write(support::logging::Level::WARN, "VoiceToText",
                            "Speech token fetch failed status=" + std::to_string(response.status_code) +
                                " latency_ms=" + std::to_string(latency_ms()));
    return {};
  }
  const auto parsed = os::parse_untrusted_json(response.body);
  const nlohmann::json* token = nullptr;
  if (parsed.ok() && parsed.value.is_object()) {
    const auto found = parsed.value.find("token");
    if (found != parsed.value.end() && found->is_string()) token = &*found;
  }
  if (token == nullptr) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=invalid_body latency_ms=", latency_ms(), " attempt=", attempt);
    return {};
  }
  if (token->get_ref<const std::string&>().empty()) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=empty_token latency_ms=", latency_ms(), " attempt=", attempt);
    return {};
  }
  os::system_log("[STT_DIAG] token_fetch_ok latency_ms=", latency_ms(), " attempt=", attempt);
  if (support::logging::should_log(support::logging::Level::INFO)) {
    support::logging::write(support::logging::Level::INFO, "VoiceToText",
                            "Speech token acquired latency_ms=" + std::to_string(latency_ms()) +
                                " attempt=" + std::to_string(attempt));
  }
  return token->get<std::string>();
}

std::string VoiceToTextFeature::get_prefetched_token() { return {}; }
void VoiceToTextFeature::prefetch_elevenlabs_token() {}
void VoiceToTextFeature::record_token_prefetch_failure(const char* /*reason*/) {}
void VoiceToTextFeature::start_token_refresh_loop() {}
void VoiceToTextFeature::stop_token_refresh_loop() {}
void VoiceToTextFeature::start_silent_stt_preflight() {}
void VoiceToTextFeature::prewarm_network_paths() {}

}  // namespace zunt::mac
