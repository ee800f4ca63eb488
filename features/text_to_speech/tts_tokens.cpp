/*
 * Requests the per-utterance reservation and the onboarding preview token from the service and
 * reads their JSON replies. Both functions check for an account token first, send through
 * post_with_jwt_retry, treat any status but 200 as a failure with the service's own message, then
 * parse the body and require a non-empty access_token. The anonymous helpers share one json_error
 * string: the first failing check sets it, later reads are skipped, and a non-empty value becomes
 * the caller's error.
 */
#include "features/text_to_speech/tts_tokens.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "features/text_to_speech/tts_service_requests.h"
#include "features/text_to_speech/tts_text.h"
#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/settings_store.h"

namespace zunt::mac::tts_detail {

namespace {

constexpr const char* kNoAccountSession = "No account session is available; sign in again";

// A 200 reply's object, or why it is none.
const nlohmann::json* reply_object(const os::JsonIntake& parsed, std::string& json_error) {
  if (!parsed.ok()) {
    json_error = parsed.error;
    return nullptr;
  }
  if (!parsed.value.is_object()) {
    json_error = "the reply is not a JSON object";
    return nullptr;
  }
  return &parsed.value;
}

// The string member `key` into `out` (empty when missing); false, with
// `json_error` set, when it holds another kind of value.
bool read_string_member(const nlohmann::json& reply, const char* key, std::string& out, std::string& json_error) {
  const auto found = reply.find(key);
  if (found == reply.end()) {
    // A missing member clears `out`, so a value the caller left there never survives the read.
    out.clear();
    return true;
  }
  if (!found->is_string()) {
    json_error = std::string("\"") + key + "\" is not a string";
    return false;
  }
  out = found->get<std::string>();
  return true;
}

// A missing key leaves `out` as it was; a null is only logged; a number or any other kind is
// ignored without a log.
void read_expiry(const nlohmann::json& reply, const char* key, TtsTimePoint& out) {
  const auto found = reply.find(key);
  if (found == reply.end()) return;
  if (found->is_string()) {
    out = parse_iso8601(found->get_ref<const std::string&>());
  } else if (found->is_null()) {
    os::system_log("[TTS] Token response: ", key, " is null");
  }
}

}  // namespace

bool fetch_tts_reservation(HttpClient& http, EntitlementsClient& account, SettingsStore& settings,
                           const std::string& base_url, const std::string& voice_id, float speed,
                           const std::string& mode, int text_length, int word_count,
                           TtsTokenReservation& reservation, std::string& error) {
  // Checked before any request, so a signed-out user gets the message without a network round
  // trip.
  const std::string account_token = account.get_entitlement_jwt();
  if (account_token.empty()) {
    error = kNoAccountSession;
    return false;
  }
  // Generated once per call, before the request, so the 401 retry inside post_with_jwt_retry sends
  // the same key again.
  const std::string key = generate_idempotency_key();
  const nlohmann::json body = {{"text_len", text_length},
                               {"word_count", word_count},
                               {"voice_id", voice_id},
                               {"speed", static_cast<double>(speed)},
                               {"mode", normalize_tts_mode(mode)},
                               {"idempotency_key", key}};
  HttpClient::Headers headers =
      backend_headers(account_token, http.session_token(), settings.get_bool("privacy.noStorage", false));
  headers["Idempotency-Key"] = key;
  const HttpResponse response =
      post_with_jwt_retry(http, account, base_url + "/v1/tts/token", json_body(body), std::move(headers));
  if (response.status_code != 200) {
    error = extract_http_error(response, "Failed to fetch Google TTS token");
    return false;
  }

  const os::JsonIntake parsed = os::parse_untrusted_json(response.body);
  std::string json_error;
  if (const nlohmann::json* reply = reply_object(parsed, json_error)) {
    // The && stops at the first bad member: when reservation_id is not a string, access_token is
    // not read and the expiries stay untouched.
    if (read_string_member(*reply, "reservation_id", reservation.reservation_id, json_error) &&
        read_string_member(*reply, "access_token", reservation.access_token, json_error)) {
      read_expiry(*reply, "expires_at", reservation.expires_at);
      read_expiry(*reply, "reservation_expires_at", reservation.reservation_expires_at);
    }
  }
  // Checked before access_token, so a malformed reply reports the parse problem rather than a
  // missing token.
  if (!json_error.empty()) {
    error = "Failed to parse TTS token response: " + json_error;
    return false;
  }
  if (reservation.access_token.empty()) {
    error = "TTS token response missing access_token";
    return false;
  }
  return true;
}

bool fetch_tts_preview_token(HttpClient& http, EntitlementsClient& account, const std::string& base_url,
                             const std::string& voice_id, float speed, int text_length, std::string& access_token,
                             std::string& error) {
  const std::string account_token = account.get_entitlement_jwt();
  if (account_token.empty()) {
    error = kNoAccountSession;
    return false;
  }
  // No word count, mode or idempotency key here, and privacy.noStorage is not consulted: the
  // preview always sends no_store false.
  const nlohmann::json body = {{"text_len", text_length}, {"voice_id", voice_id}, {"speed", static_cast<double>(speed)}};
  const HttpResponse response =
      post_with_jwt_retry(http, account, base_url + "/v1/tts/preview-token", json_body(body),
                          backend_headers(account_token, http.session_token(), /*no_store=*/false));
  if (response.status_code != 200) {
    error = extract_http_error(response, "Failed to fetch Google TTS preview token");
    return false;
  }
  const os::JsonIntake parsed = os::parse_untrusted_json(response.body);
  std::string json_error;
  std::string token;
  if (const nlohmann::json* reply = reply_object(parsed, json_error)) {
    // Its return value is not needed: a failure shows as the non-empty json_error checked next.
    read_string_member(*reply, "access_token", token, json_error);
  }
  if (!json_error.empty()) {
    error = "Failed to parse TTS preview token response: " + json_error;
    return false;
  }
  if (token.empty()) {
    error = "TTS preview token response missing access_token";
    return false;
  }
  // `access_token` is written only on success; every failure leaves it as the caller had it.
  access_token = std::move(token);
  return true;
}

}  // namespace zunt::mac::tts_detail
