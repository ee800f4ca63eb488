#pragma once
// The stand-in of the maker's backend (tests/peers/accounts_peer.py), started
// on a free port for the lifetime of the object.
//
// It answers the session refresh, the usage endpoint, the notification list
// and acknowledgement, the speech token (POST /v1/eleven/token) and the
// health path like the backend's services (see the script for the details);
// every account token it issues is good for all of them. It issues tokens
// of the form
// header.payload.signature with a base64url JSON payload {"exp", ...}, and
// records every request like the HTTP stand-in (see peer_commands.h).
// Scripted answers on a path win over its own behaviour.
//
// The text-to-speech routes (/v1/tts/token, /v1/tts/preview-token,
// /v1/tts/complete, /v1/tts/explain, /v1/tts/voices) take a valid account
// token as bearer. A reservation's access token is an HS256 token signed
// with the options' token key and the claim "scope": "tts", which the
// speech-synthesis stand-in given the same key accepts; its times are
// RFC 3339. The explain route answers "Explained: <text>" for an explain
// without a target language, else "[<target>] <text>".
//
// The language-model proxy (POST /v1/cerebras/proxy) takes a valid account
// token as bearer and streams the deterministic model's answer
// (chat_model_commands.h), 401 otherwise; its faults are scripted with
// script_model_faults().
//
// The commands service: the proxy (POST /v1/commands/proxy) takes a valid
// account token as bearer and answers with the smart commands' model
// (command_model_commands.h), 401 otherwise; its faults are scripted with
// script_command_faults(). The usage report (POST /v1/command/complete)
// answers {"ok": true} to a valid token.
//
// The account event socket (/v1/ws/entitlements) is the WebSocket stand-in
// of peer_commands.h: the same frames, behaviour and records. By default it
// answers the text {"type":"ping"} with {"type":"pong"}; behave({"replies":
// []}) makes it silent. A scripted answer on the socket path refuses the
// handshake ({"status": 403}) or drops it.
//
// The speech token route answers {"token": <realtime token>} to a valid
// account token, and 401 otherwise. Realtime tokens are single-use HS256
// tokens signed with the options' token key, so a realtime stand-in given
// the same key accepts each of them once. The route's failures are scripted
// on its path: script("POST", "/v1/eleven/token", {{"status", 503}}), and
// {"pass": true} (with "delay_ms" for a slow one) for the real answer, so
// [{"status": 503}, {"pass": true}] fails only the first request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/chat_model_commands.h"
#include "common/command_model_commands.h"
#include "common/peer_commands.h"

namespace ondrix::test {

class AccountsPeer : public WebSocketStandIn {
 public:
  // Plain http.
  AccountsPeer();
  // https with this certificate chain and key.
  AccountsPeer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  explicit AccountsPeer(const PeerOptions& options);

  // "http://127.0.0.1:<port>" (or https).
  std::string base_url(const std::string& host = "127.0.0.1") const;

  // Merges these keys into the configuration: token_exp, token_ttl_s,
  // token_claims, rotate_sessions, session_expires_at, refresh_delay_ms,
  // usage, usage_requires_token, realtime_token_exp, realtime_token_ttl_s.
  [[nodiscard]] bool configure(const nlohmann::json& config);
  // From now on only registered sessions are accepted.
  [[nodiscard]] bool add_session(const std::string& session_id, const std::string& device_id);
  // {session id: device id} of the sessions now valid.
  nlohmann::json sessions();
  // A token as the service issues them, with this `exp` (else the configured
  // one) and extra claims; empty on failure.
  std::string token(std::optional<int64_t> exp = std::nullopt,
                    const nlohmann::json& claims = nlohmann::json::object());
  // A realtime token as the speech token route issues them, with this `exp`
  // (else the configured one); empty on failure.
  std::string realtime_token(std::optional<int64_t> exp = std::nullopt);
  // [{"token", "jti", "exp"}] that the speech token route answered, in order.
  nlohmann::json realtime_tokens();
  // {"refreshes", "refresh_active", "max_refresh_active"}.
  nlohmann::json stats();
  // [{"reservation_id", "access_token", "exp", "reservation_exp",
  // "idempotency_key"}] the text-to-speech token route issued, in order.
  nlohmann::json tts_reservations();

  // Notifications. The pending list is what GET /v1/notifications answers
  // (elements as given, malformed ones included); an acknowledgement takes
  // its notification off the list.
  [[nodiscard]] bool set_notifications(const nlohmann::json& notifications);
  // Appends one; with `push_event` also sends the NOTIFICATION_CREATED
  // account event {"notification": ...} over the newest socket.
  [[nodiscard]] bool add_notification(const nlohmann::json& notification, bool push_event = false);
  // The decoded ids of every acknowledgement received, in order.
  nlohmann::json acknowledged();
  // Sends the account event {"type", "payload"} (no payload when null) over
  // the socket (the newest when `connection` is 0).
  [[nodiscard]] bool push_event(const std::string& type, const nlohmann::json& payload = nullptr, int connection = 0);

  // Sign-in by e-mail code. A code request for an e-mail issues a one-time
  // code (listed here) for that e-mail's account; verifying it answers the
  // account, a token and a new session registered for the device, with the
  // session fields the refresh answers. `add_account` names the account an
  // e-mail signs in to ({"email", "account_id", "user_id", "account_name"?,
  // "first_name"?, "last_name"?}); other e-mails get account-<n>/user-<n>.
  [[nodiscard]] bool add_account(const nlohmann::json& account);
  // [{"email", "code", "device_id"}] in the order issued.
  nlohmann::json magic_links();
  // What GET /v1/voice/messages lists to a valid token.
  [[nodiscard]] bool set_voice_messages(const nlohmann::json& messages);

  // The language-model proxy.
  static constexpr const char* kProxyPath = "/v1/cerebras/proxy";
  [[nodiscard]] bool script_model_faults(const nlohmann::json& faults) {
    return ondrix::test::script_model_faults(process_, faults);
  }
  nlohmann::json model_answers() { return ondrix::test::model_answers(process_); }
  // Transcription reports (POST /v1/transcription/complete, multipart, and
  // /v1/transcription/complete/json). Unscripted, a request with a valid
  // account token gets this answer: `body` as JSON (a string is sent as
  // text as it stands), {"queued": true} with 200 until told otherwise.
  [[nodiscard]] bool set_report_answer(int status, const nlohmann::json& body);
  // Every request on either path, scripted or not, parsed, in arrival order
  // (see peerlib/transcription_reports.py): {"kind": "multipart" | "json",
  // "authorization", "no_store", "parts" [{"name", ...}], "fields" {name:
  // text}, "audio" {"filename", "content_type", "data_base64", "wav":
  // {"valid", "channels", "sample_rate", "bits_per_sample", "data_size"}},
  // "json", "error"?}.
  nlohmann::json reports();
  // Until every connection open now has closed: a client killed mid-request
  // has then been heard to its end. False when some stay open past `timeout`.
  [[nodiscard]] bool wait_connections_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // A spoken command's transcription (POST /v1/stt/transcribe, the WAV as
  // the form's file part "file"): a valid account token gets {"text"}, what
  // pocketsphinx recognises over the grammar of `phrases` ("" without
  // phrases or for anything else). False when refused (a word the
  // pronouncing dictionary lacks).
  static constexpr const char* kTranscribePath = "/v1/stt/transcribe";
  [[nodiscard]] bool set_transcribe_phrases(const nlohmann::json& phrases);
  // Every request on the path, in arrival order (see
  // peerlib/command_transcription.py): {"authorization", "no_store",
  // "content_type", "parts" [{"name", "filename"?, "content_type"?, "size"}],
  // "wav" {"valid", "channels", "sample_rate", "bits_per_sample",
  // "data_size"} or null, "error"?}.
  nlohmann::json transcriptions();

  // The commands service.
  static constexpr const char* kCommandsProxyPath = "/v1/commands/proxy";
  static constexpr const char* kCommandCompletePath = "/v1/command/complete";
  [[nodiscard]] bool script_command_faults(const nlohmann::json& faults) {
    return ondrix::test::script_command_faults(process_, faults);
  }
  nlohmann::json command_answers() { return ondrix::test::command_answers(process_); }

 private:
  bool secure_;
};

}  // namespace ondrix::test
