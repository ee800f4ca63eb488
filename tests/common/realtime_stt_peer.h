#pragma once
// The realtime speech-to-text stand-in (tests/peers/realtime_stt_peer.py),
// started on a free port for the lifetime of the object: ws, or wss with the
// options' certificate.
//
// The stream is a WebSocket on /v1/speech-to-text/realtime whose query holds
// a single-use token; the stand-in accepts a token signed with the options'
// token key (the backend stand-in given the same key issues them) once, and
// refuses the upgrade with 401 {"error": reason} for a missing, forged,
// expired or used one. The client sends
//   {"message_type": "input_audio_chunk", "audio_base_64": <16-bit LE mono
//    16 kHz PCM>, "commit": false, "sample_rate": 16000}
// and, to finalise what it said so far, the same with "audio_base_64": ""
// and "commit": true. The stand-in answers {"message_type":
// "session_started", "session_id"} on opening, {"message_type":
// "partial_transcript", "text"} as the recognition changes, {"message_type":
// "committed_transcript", "text"} for each commit, and {"message_type":
// "error", "error"} for a message it cannot take. Recognition is pocketsphinx
// over the phrases given to set_phrases(); without phrases every text is
// empty. GET / answers 200, as the vendor's API root that the warm-up asks.
//
// Faults are scripted per commit (script_commits), with push() at any time,
// behave({"answer_pings": false}) for missing pongs, and a scripted HTTP
// answer on the stream's path for a refused or dropped upgrade (see
// peer_commands.h for frames and answers).

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/peer_commands.h"

namespace ondrix::test {

class RealtimeSttPeer : public WebSocketStandIn {
 public:
  static constexpr const char* kStreamPath = "/v1/speech-to-text/realtime";

  explicit RealtimeSttPeer(const PeerOptions& options);

  // "ws://<host>:<port>" (or wss): the scheme, host and port of the service,
  // as ONDRIX_STT_REALTIME_URL gives them.
  std::string base_url(const std::string& host = "127.0.0.1") const;
  // "http://<host>:<port>" (or https): the vendor's API host, as
  // ONDRIX_SPEECH_VENDOR_API_URL gives it.
  std::string api_url(const std::string& host = "127.0.0.1") const;
  // The stream's URL with the query the client sends: model_id, audio_format,
  // commit_strategy, token, and language_code when `language` is not empty.
  std::string stream_url(const std::string& token, const std::string& language = "") const;

  // The phrases the recogniser knows (spoken one after another, any number);
  // committed text spells them as given. False, with nothing changed, when a
  // word is not in the pronouncing dictionary.
  [[nodiscard]] bool set_phrases(const std::vector<std::string>& phrases);
  // Merges these keys into the configuration: partials (bool),
  // session_started (bool), commit_delay_ms.
  [[nodiscard]] bool configure(const nlohmann::json& config);
  // The answers of the next commits, one each, across connections; after them
  // commits get the recognition again. Each answer (all fields optional):
  //   delay_ms, frames [raw frames first], partial_burst: N (then N partial
  //   transcripts "burst 1" .. "burst N" back to back), then one of text (in
  //   place of the recognition), skip: true (no answer), throttle: true | text
  //   (commit_throttled), error: text (an error frame); then [raw frames after].
  //   text_bytes: N makes the committed text that text repeated to N bytes.
  [[nodiscard]] bool script_commits(const nlohmann::json& answers);

  // Every upgrade that reached the token check, in order: [{"path", "query"
  // {key: value}, "verdict" ("" when accepted, else the refusal's reason),
  // "connection" (null when refused), "claims"}].
  nlohmann::json handshakes();
  // The exact PCM bytes the connection (the newest when 0) sent so far.
  std::string audio(int connection = 0);
  [[nodiscard]] bool wait_for_audio(std::size_t bytes, int connection = 0,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The messages received, in order, optionally of one kind ("audio",
  // "commit", "invalid"): [{"connection", "kind", "message" (as parsed),
  // "text" (when it was no JSON), "time_ms", "seq"}].
  nlohmann::json messages(const std::string& kind = "", int connection = 0);
  [[nodiscard]] bool wait_for_messages(std::size_t count, const std::string& kind = "", int connection = 0,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The protocol messages the stand-in sent: [{"connection", "kind" (the
  // message_type), "message", "time_ms" (once written to the socket, on the
  // clock of the received messages' time_ms), "seq"}].
  nlohmann::json sent(int connection = 0);

 private:
  bool secure_;
};

}  // namespace ondrix::test
