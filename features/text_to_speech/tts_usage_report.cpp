/*
 * Sends the usage report of a finished reservation to POST /v1/tts/complete on a background
 * thread, so the speech job never waits for it. Both entry points drop the report when the base
 * URL or reservation id is empty, pack their arguments into a CompletionReport owned by the
 * spawned lambda, and call send_report there; the second variant reads the account token on that
 * thread, cached value first, then a fetch. send_report tries up to three times with a short
 * time-out and logs the final failure.
 */
#include "features/text_to_speech/tts_usage_report.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "features/text_to_speech/tts_service_requests.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/thread_manager.h"

namespace zunt::mac::tts_detail {

namespace {

// Three attempts of 4 s each plus the 200 ms and 400 ms pauses bound one report to about 12.6 s.
constexpr int kAttempts = 3;
constexpr double kAttemptTimeoutSeconds = 4.0;

// Copies of everything the request needs, so the report thread does not depend on the caller's
// strings after the call returns.
struct CompletionReport {
  std::string url;
  std::string reservation_id;
  std::string status;
  bool text_sent = false;
  int audio_duration_ms = 0;
  int latency_ms = 0;
  int total_time_ms = 0;
  std::string session_token;
  std::string account_token;
  bool no_store = false;
};

void send_report(const CompletionReport& report) {
  if (report.account_token.empty()) {
    os::system_log("[TTS] Skipping completion report: entitlement JWT missing");
    return;
  }
  nlohmann::json body = {
      {"reservation_id", report.reservation_id}, {"status", report.status}, {"text_sent", report.text_sent}};
  // Zero and negative figures mean "not measured" and are left out.
  if (report.audio_duration_ms >= 1) body["audio_duration_ms"] = report.audio_duration_ms;
  if (report.latency_ms >= 1) body["latency_ms"] = report.latency_ms;
  if (report.total_time_ms >= 1) body["total_time_ms"] = report.total_time_ms;
  const std::string text = json_body(body);
  const HttpClient::Headers headers = backend_headers(report.account_token, report.session_token, report.no_store);

  HttpResponse response;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // A fresh HttpClient is built for each attempt; the session token reaches the service through
    // the headers built above.
    response = HttpClient().post(report.url, text, headers, kAttemptTimeoutSeconds);
    if (response.status_code == 200 || response.status_code == 204) return;
    // A non-retryable status such as 400 or 401 ends the loop after one attempt and falls through
    // to the log.
    if (attempt == kAttempts || !is_retryable_tts_complete_status(response.status_code)) break;
    // A pause before trying again (200 ms, then 400 ms), not a wait for
    // anything: the service may simply be busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
  }
  os::system_log("[TTS] Completion report failed: HTTP ", response.status_code,
                 " body=", os::escape_for_log(response.body));
}

template <typename Work>
void spawn_report(Work&& work) {
  try {
    support::ThreadManager::instance().spawn(std::forward<Work>(work));
  } catch (const std::system_error& e) {
    os::system_log("[TTS] Completion report dropped: no thread for it (", e.what(), ")");
  }
}

}  // namespace

void complete_tts_request_async(const std::string& base_url, const std::string& reservation_id,
                                const std::string& status, bool text_sent, int audio_duration_ms, int latency_ms,
                                int total_time_ms, const std::string& session_token,
                                const std::string& account_token, bool no_store) {
  if (base_url.empty() || reservation_id.empty()) return;
  CompletionReport report{base_url + "/v1/tts/complete", reservation_id, status,        text_sent,     audio_duration_ms,
                          latency_ms,                    total_time_ms,  session_token, account_token, no_store};
  spawn_report([report = std::move(report)] { send_report(report); });
}

void complete_tts_request_async(EntitlementsClient& account, const std::string& base_url,
                                const std::string& reservation_id, const std::string& status, bool text_sent,
                                int audio_duration_ms, int latency_ms, int total_time_ms,
                                const std::string& session_token, bool no_store) {
  if (base_url.empty() || reservation_id.empty()) return;
  CompletionReport report{base_url + "/v1/tts/complete", reservation_id, status,        text_sent, audio_duration_ms,
                          latency_ms,                    total_time_ms,  session_token, "",        no_store};
  // Captures `account` by reference: the entitlements client must outlive the spawned report
  // thread.
  spawn_report([&account, report = std::move(report)]() mutable {
    report.account_token = account.get_entitlement_jwt_cached();
    if (report.account_token.empty()) report.account_token = account.get_entitlement_jwt();
    send_report(report);
  });
}

}  // namespace zunt::mac::tts_detail
