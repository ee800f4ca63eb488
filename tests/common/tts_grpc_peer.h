#pragma once
// The streaming speech-synthesis stand-in (tests/peers/tts_grpc_peer.py), a
// gRPC server of StreamingSynthesize started on a free port for the
// lifetime of the object: TLS with the options' certificate (the client
// only speaks TLS), in the clear without one.
//
// A call must carry "authorization: Bearer <token>" with an access token
// the backend stand-in given the same token key issued (its /v1/tts/token
// and /v1/tts/preview-token routes); otherwise it ends UNAUTHENTICATED. It
// synthesises the call's text with espeak-ng as 24 kHz 16-bit mono PCM and
// streams it back in chunks; a speaking rate outside [0.25, 2.0] is refused
// with INVALID_ARGUMENT, as the real service refuses it.
//
// Calls are scripted one answer each, in order (see the script for the
// fields): {"chunk_bytes": 4801} odd chunks, {"wav_header": true},
// {"empty_chunks": true}, {"chunk_delay_ms": n}, {"stall_after_chunks": n},
// {"chunks": [{"data_base64"}]} verbatim chunks, {"error": {"code",
// "message"}, "error_after_chunks": n}.

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

class TtsGrpcPeer {
 public:
  explicit TtsGrpcPeer(const PeerOptions& options);

  bool ok() const { return process_.ok(); }
  // "127.0.0.1:<port>", what ONDRIX_TTS_GRPC_TARGET is set to.
  std::string target() const;

  // Replaces the answers still to come.
  [[nodiscard]] bool script_calls(const nlohmann::json& answers);
  // Every call so far: {"call", "verdict", "claims", "voice", "audio_encoding",
  // "sample_rate_hertz", "speaking_rate", "text", "time_remaining_s",
  // "chunks_sent", "pcm_bytes", "state" (open, ok, error, cancelled), "status"}.
  nlohmann::json calls();
  // Waits until `count` calls arrived, or with `ended` have ended.
  [[nodiscard]] bool wait_for_calls(std::size_t count, bool ended,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The PCM bytes the call synthesised (the newest by default); empty on failure.
  std::string audio(int call = 0);
  [[nodiscard]] bool release_stalls();
  [[nodiscard]] bool reset();

 private:
  PeerProcess process_;
};

}  // namespace ondrix::test
