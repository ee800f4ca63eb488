#pragma once
// The synthesis tokens the maker's text-to-speech service hands out: a
// reservation per utterance (POST /v1/tts/token), whose access token
// authorises one synthesis stream and whose id the usage report names, and
// the preview token of the onboarding sample (POST /v1/tts/preview-token).
//
// Both block the calling thread for up to two requests of 60 s (one retry
// after a refused account token) and throw nothing. On failure `error`
// holds a text fit to show the user.

#include <string>

#include "features/text_to_speech/rfc3339_time.h"

namespace zunt::mac {
class EntitlementsClient;
class HttpClient;
class SettingsStore;
}  // namespace zunt::mac

namespace zunt::mac::tts_detail {

struct TtsTokenReservation {
  std::string reservation_id;  // empty when the reply named none
  std::string access_token;    // never empty after a successful reservation
  // Each left unchanged when the reply has none; the epoch when its text
  // could not be read.
  TtsTimePoint expires_at{};
  TtsTimePoint reservation_expires_at{};
};

// POST /v1/tts/token with {text_len, word_count, voice_id, speed, mode
// (normalised), idempotency_key}, the same key in the "Idempotency-Key"
// header, and "X-ZUNT-NO-STORE" when the setting privacy.noStorage is on.
// True when the reply held an access token. On a 200 reply the strings of
// `reservation` are written even when it then fails.
bool fetch_tts_reservation(HttpClient& http, EntitlementsClient& account, SettingsStore& settings,
                           const std::string& base_url, const std::string& voice_id, float speed,
                           const std::string& mode, int text_length, int word_count,
                           TtsTokenReservation& reservation, std::string& error);

// POST /v1/tts/preview-token with {text_len, voice_id, speed}; true when
// the reply held an access token.
bool fetch_tts_preview_token(HttpClient& http, EntitlementsClient& account, const std::string& base_url,
                             const std::string& voice_id, float speed, int text_length, std::string& access_token,
                             std::string& error);

}  // namespace zunt::mac::tts_detail
