/*
 * Shared plumbing of the service calls: the base URL, the header set, the body serialisation, a
 * POST that retries once after a 401, and the reading of an error reply. Callers build headers
 * with backend_headers, serialise the body with json_body, send through post_with_jwt_retry and,
 * on a non-success status, turn the reply into a message with extract_http_error.
 */
#include "features/text_to_speech/tts_service_requests.h"

#include "os/json_intake.h"
#include "support/entitlements_client.h"
#include "support/http_status.h"
#include "support/service_url.h"

namespace zunt::mac::tts_detail {

namespace {

// Applies to each of the two posts of post_with_jwt_retry, so one call can block up to 120 s in
// all.
constexpr double kRequestTimeoutSeconds = 60.0;

}  // namespace

std::string tts_base_url(const EntitlementsClient& account) {
  return support::service_base_url(account.get_tts_url().value_or(""));
}

HttpClient::Headers backend_headers(const std::string& account_token, const std::string& session_token,
                                    bool no_store) {
  HttpClient::Headers headers = {{"Content-Type", "application/json"},
                                 {"Accept", "application/json"},
                                 {"Authorization", "Bearer " + account_token},
                                 {"X-ZUNT-TOKEN", session_token}};
  if (no_store) headers["X-ZUNT-NO-STORE"] = "1";
  return headers;
}

std::string json_body(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `headers` is taken by value so the retry can rewrite its Authorization entry without touching
// the caller's copy.
HttpResponse post_with_jwt_retry(HttpClient& http, EntitlementsClient& account, const std::string& url,
                                 const std::string& body, HttpClient::Headers headers) {
  HttpResponse response = http.post(url, body, headers, kRequestTimeoutSeconds);
  if (response.status_code != 401) return response;
  const std::optional<std::string> fresh = account.fetch_entitlement_jwt();
  // A missing or empty fresh token gives up here rather than resending with an empty bearer.
  if (!fresh || fresh->empty()) return response;
  account.set_entitlement_jwt(*fresh);
  headers["Authorization"] = "Bearer " + *fresh;
  return http.post(url, body, headers, kRequestTimeoutSeconds);
}

std::string extract_http_error(const HttpResponse& response, const std::string& fallback) {
  const os::JsonIntake parsed = os::parse_untrusted_json(response.body);
  // A body that is not a JSON object, or has none of the three keys as a string, falls through to
  // the transport error, then to a text like "Failed to fetch Google TTS token (HTTP 503)".
  if (parsed.ok() && parsed.value.is_object()) {
    for (const char* key : {"detail", "message", "error"}) {
      const auto found = parsed.value.find(key);
      if (found != parsed.value.end() && found->is_string()) return found->get<std::string>();
    }
  }
  if (!response.error.empty()) return response.error;
  return fallback + " (HTTP " + std::to_string(response.status_code) + ")";
}

bool is_retryable_tts_complete_status(int status) {
  // No response at all is worth another attempt too.
  return status == 0 || support::is_transient_http_status(status);
}

}  // namespace zunt::mac::tts_detail
