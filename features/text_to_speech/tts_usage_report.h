#pragma once
// The usage report of one utterance (POST /v1/tts/complete), sent after
// the fact on a thread of the registry. Fire and forget: the caller never
// learns the outcome; a failure is logged once.

#include <string>

namespace zunt::mac {
class EntitlementsClient;
}

namespace zunt::mac::tts_detail {

// Does nothing when `base_url` or `reservation_id` is empty. Otherwise
// copies everything and returns at once; the report thread posts
// {reservation_id, status ("success", "error" or "cancel"), text_sent, and
// audio_duration_ms, latency_ms, total_time_ms when each is 1 or more} with
// the given tokens (the session token as "X-ZUNT-TOKEN"), a fresh HTTP
// client per attempt and a 4 s time-out, at most three times: again after
// 200 ms and then 400 ms while the answer is a retryable status
// (`is_retryable_tts_complete_status`). 200 and 204 are success. No token
// refresh: without an account token nothing is sent.
void complete_tts_request_async(const std::string& base_url, const std::string& reservation_id,
                                const std::string& status, bool text_sent, int audio_duration_ms, int latency_ms,
                                int total_time_ms, const std::string& session_token,
                                const std::string& account_token, bool no_store);

// The same, with the account token found on the report thread: the cached
// one, else a fresh exchange with the accounts service, which may take a
// network round trip that no caller's thread should wait for. `account`
// must outlive the registered report threads (they are joined at shut-down).
void complete_tts_request_async(EntitlementsClient& account, const std::string& base_url,
                                const std::string& reservation_id, const std::string& status, bool text_sent,
                                int audio_duration_ms, int latency_ms, int total_time_ms,
                                const std::string& session_token, bool no_store);

}  // namespace zunt::mac::tts_detail
