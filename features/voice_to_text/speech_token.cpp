// The single-use token that opens a realtime speech-to-text session, asked
// of the maker's backend on the user's behalf: the blocking fetch with its
// two attempts, the prefetched token kept ready for the next start, and the
// back-off after failed prefetches.

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "features/voice_to_text/speech_token_auth.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/http_status.h"
#include "support/logging.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

using support::logging::Level;

// Timeout of each attempt, indexed by attempt - 1: 5 s for the first, 6.5 s for the second.
constexpr std::array<double, 2> kTokenFetchTimeoutsSeconds = {5.0, 6.5};
constexpr auto kSecondAttemptPause = std::chrono::milliseconds(250);
// Wait after the n-th consecutive prefetch failure: the first waits 2 s, the third 10 s, and the
// fifth and every later one 60 s.
constexpr std::array<int64_t, 5> kTokenPrefetchBackoffScheduleMs = {2000, 5000, 10000, 20000, 60000};

// Statuses after which a second attempt may succeed: the service was busy,
// slow or briefly away.
// Besides the transient statuses: no response at all, when the transport
// said why (a refused or dropped connection may be gone a moment later).
bool allows_second_attempt(const HttpResponse& response) {
  // Status 0 means no response arrived. It is retried only when the transport gave a reason.
  if (response.status_code == 0) return !response.error.empty();
  return support::is_transient_http_status(response.status_code);
}

void log_info(const std::string& message) {
  if (support::logging::should_log(Level::INFO)) support::logging::write(Level::INFO, "VoiceToText", message);
}

void log_warn(const std::string& message) { support::logging::write(Level::WARN, "VoiceToText", message); }

}  // namespace

namespace vtt_detail {

// Passes with a known device and either a cached account token or a session id whose expiry, in
// Unix seconds, is still in the future. The default expiry of 0 fails the >= 1 test.
bool has_valid_auth_for_token_prefetch(const SettingsStore& settings, EntitlementsClient& entitlements) {
  if (settings.get_string("license.deviceId", "").empty()) return false;
  if (!entitlements.get_entitlement_jwt_cached().empty()) return true;
  const int64_t expires_at = settings.get_int64("auth.sessionExpiresAt", 0);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return !settings.get_string("auth.sessionId", "").empty() && expires_at >= 1 && expires_at > now;
}

int clamped_prefetch_max_age_seconds(const SettingsStore& settings) {
  // A setting of 5 gives 30, 1000 gives 600, and a missing setting gives 180.
  return std::clamp(settings.get_int("behavior.voice_to_text.prefetchTokenMaxAgeSeconds", 180), 30, 600);
}

}  // namespace vtt_detail

std::string VoiceToTextFeature::fetch_elevenlabs_token() {
  const auto t0 = std::chrono::steady_clock::now();
  auto latency_ms = [&t0] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  };
  const std::optional<std::string> backend = entitlements_.get_backend_url();
  if (!backend || backend->empty()) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=no_backend_url");
    log_warn("Speech token fetch skipped because backend URL is unavailable");
    return {};
  }
  std::string jwt = entitlements_.get_entitlement_jwt_cached();
  // The cached token is preferred, and the other getter is asked only when the cache is empty.
  if (jwt.empty()) jwt = entitlements_.get_entitlement_jwt();
  if (jwt.empty()) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=no_jwt");
    log_warn("Speech token fetch skipped because entitlement JWT is unavailable");
    return {};
  }
  const std::string url = *backend + "/v1/eleven/token";
  HttpClient::Headers headers = {{"Accept", "application/json"},
                                 {"Authorization", "Bearer " + jwt},
                                 {"Content-Type", "application/json"},
                                 {"X-ZUNT-TOKEN", http_.session_token()}};
  if (settings_.get_bool("privacy.noStorage", false)) headers["X-ZUNT-NO-STORE"] = "1";

  // The account token is refreshed at most once per fetch, whichever way.
  bool account_token_refreshed = false;
  // The last response is kept outside the loop, so the checks after the loop see the final
  // outcome.
  HttpResponse response;
  int attempt = 1;
  // There are at most two attempts. After a success, attempt holds 1 or 2 for the logs. It reaches
  // 3 only after failures.
  for (; attempt <= 2; ++attempt) {
    const double timeout = kTokenFetchTimeoutsSeconds[attempt - 1];
    if (attempt == 2) std::this_thread::sleep_for(kSecondAttemptPause);
    response = http_.post(url, "{}", headers, timeout);
    // The first 401 triggers one synchronous token refresh and an immediate resend within the same
    // attempt, with the same timeout. If the refresh yields nothing, the 401 stands.
    if (response.status_code == 401 && !account_token_refreshed) {
      account_token_refreshed = true;
      if (const auto fresh = entitlements_.fetch_entitlement_jwt(); fresh && !fresh->empty()) {
        entitlements_.set_entitlement_jwt(*fresh);
        headers["Authorization"] = "Bearer " + *fresh;
        response = http_.post(url, "{}", headers, timeout);
      }
    }
    if (response.status_code >= 200 && response.status_code <= 299) break;
    if (!allows_second_attempt(response)) {
      attempt = 3;  // no second attempt for this status
      break;
    }
    // After a retryable first failure with no 401 refresh yet, an asynchronous refresh is started.
    // Setting the flag also stops a 401 on the second attempt from refreshing synchronously.
    if (attempt == 1 && !account_token_refreshed) {
      entitlements_.refresh_entitlement_async(nullptr);
      account_token_refreshed = true;
    }
    os::system_log("[STT_DIAG] token_fetch_retry attempt=", attempt, " status=", response.status_code,
                   " error=", os::escape_for_log(response.error));
    log_warn("Retrying speech token fetch attempt=" + std::to_string(attempt) +
             " status=" + std::to_string(response.status_code));
  }
  // This covers a final non-2xx status, including 0 for no response at all, whether the loop ran
  // out or stopped early.
  if (response.status_code < 200 || response.status_code > 299) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=http_status status=", response.status_code,
                   " latency_ms=", latency_ms());
    log_warn("Speech token fetch failed status=" + std::to_string(response.status_code) +
             " latency_ms=" + std::to_string(latency_ms()));
    return {};
  }

  // The body is read as untrusted JSON. Only an object whose "token" member is a string is
  // accepted.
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
  const std::string& value = token->get_ref<const std::string&>();
  // A present but empty token counts as a failure, since callers treat "" as no token.
  if (value.empty()) {
    os::system_log("[STT_DIAG] token_fetch_failed reason=empty_token latency_ms=", latency_ms(), " attempt=", attempt);
    return {};
  }
  os::system_log("[STT_DIAG] token_fetch_ok latency_ms=", latency_ms(), " attempt=", attempt);
  log_info("Speech token acquired latency_ms=" + std::to_string(latency_ms()) + " attempt=" + std::to_string(attempt));
  return value;
}

void VoiceToTextFeature::prefetch_elevenlabs_token() {
  if (!vtt_detail::has_valid_auth_for_token_prefetch(settings_, entitlements_)) return;
  // The deadline uses the monotonic clock, so wall-clock changes do not shorten or lengthen the
  // back-off.
  if (monotonic_now_ms() < token_prefetch_backoff_until_ms_.load()) return;
  // Only one prefetch runs at a time: a concurrent call sees true and returns without fetching.
  if (token_prefetch_in_progress_.exchange(true)) return;
  const std::string token = fetch_elevenlabs_token();
  if (!token.empty()) {
    {
      std::lock_guard<std::mutex> guard(prefetch_token_mutex_);
      prefetched_token_ = token;
      prefetched_token_time_ = std::chrono::steady_clock::now();
    }
    // A success clears both the failure count and the deadline, so the next failure starts again
    // at 2 s.
    token_prefetch_failures_ = 0;
    token_prefetch_backoff_until_ms_ = 0;
    log_info("Speech token cached for later reuse");
  } else {
    record_token_prefetch_failure("prefetch_empty_token");
  }
  token_prefetch_in_progress_ = false;
}

void VoiceToTextFeature::record_token_prefetch_failure(const char* reason) {
  // The compare-exchange loop increments atomically against concurrent failures. A negative count
  // is treated as 0, so the step restarts at 1.
  int32_t old = token_prefetch_failures_.load();
  int32_t step = 0;
  do {
    step = old < 0 ? 1 : old + 1;
  } while (!token_prefetch_failures_.compare_exchange_weak(old, step));
  // The step is clamped to 5 before indexing. Step 1 gives 2000 ms, step 3 gives 10000 ms, and
  // step 7 gives 60000 ms.
  const int64_t wait = kTokenPrefetchBackoffScheduleMs[std::min<size_t>(static_cast<size_t>(step), 5) - 1];
  token_prefetch_backoff_until_ms_ = monotonic_now_ms() + wait;
  os::system_log_to_stdout("[VoiceToText] Token prefetch backoff set to ", wait, "ms (reason=",
                           reason != nullptr ? reason : "unknown", ", step=", step, ")");
}

std::string VoiceToTextFeature::get_prefetched_token() {
  std::lock_guard<std::mutex> guard(prefetch_token_mutex_);
  if (prefetched_token_.empty()) return {};
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                    prefetched_token_time_);
  // The token is taken out before the age check, so a token that is too old is discarded rather
  // than left for a later call. With the default 180 s, a 181-second-old token gives "".
  std::string token = std::move(prefetched_token_);
  // A moved-from string has an unspecified value, so clear makes the slot reliably empty for the
  // check at the top.
  prefetched_token_.clear();
  // Handed out at most once, and never once it has grown too old to trust.
  if (age.count() > vtt_detail::clamped_prefetch_max_age_seconds(settings_)) return {};
  return token;
}

}  // namespace zunt::mac
