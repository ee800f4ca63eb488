#pragma once
// What every request to the maker's text-to-speech service shares: the
// headers, the body form, the one retry after a refused account token, and
// the error text taken from a failed reply.
//
// All of it blocks the calling thread (never the main thread: these are
// called from speech jobs and report threads) and throws nothing.

#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.h"

namespace zunt::mac {
class EntitlementsClient;
}

namespace zunt::mac::tts_detail {

// The service's base URL: the account client's text-to-speech address under
// support::service_base_url's rule, empty when none is configured. Every
// call to the service joins its path to this one value.
std::string tts_base_url(const EntitlementsClient& account);

// "Content-Type" and "Accept" JSON, "Authorization" "Bearer <account
// token>", "X-ZUNT-TOKEN" the client's session token, and "X-ZUNT-NO-STORE"
// "1" when `no_store`.
HttpClient::Headers backend_headers(const std::string& account_token, const std::string& session_token,
                                    bool no_store);

// The compact JSON text of a request body. Text that is not valid UTF-8
// (a selection cut inside a character, stray bytes) is sent with U+FFFD in
// place of the bad bytes rather than refused.
std::string json_body(const nlohmann::json& body);

// POST with a 60 s time-out. A 401 answer is followed by one account token
// exchange; when it yields a token, the token is stored, the Authorization
// header replaced and the same request (same body, same other headers, so
// the same idempotency key) sent once more, whose answer is final. A failed
// exchange returns the 401.
HttpResponse post_with_jwt_retry(HttpClient& http, EntitlementsClient& account, const std::string& url,
                                 const std::string& body, HttpClient::Headers headers);

// The service's own words for a failure: the reply object's "detail",
// else "message", else "error" (only string values count); else the
// transport's error text; else `fallback` + " (HTTP <status>)".
std::string extract_http_error(const HttpResponse& response, const std::string& fallback);

// Statuses after which a usage report is tried again: no answer (0), 408,
// 425, 429, 500, 502, 503, 504.
bool is_retryable_tts_complete_status(int status);

}  // namespace zunt::mac::tts_detail
