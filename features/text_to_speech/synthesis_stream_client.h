#pragma once
// One streaming synthesis call (the speech-synthesis service's
// StreamingSynthesize over gRPC and TLS), run on a thread of the client's
// own, handing 16-bit mono PCM at 24 kHz to a callback as it arrives. The
// call is authorised by the short-lived access token of the utterance's
// reservation (tts_tokens.h).
//
// Contract. After a start, the completion callback is called exactly once,
// on the stream thread, after the last audio callback, with (true, "") for
// a normal end or (false, why): "Already streaming" (at once, on the
// caller's thread, when a stream is running: nothing else changes),
// "Failed to connect to Google TTS endpoint" (not ready within 10 s),
// "Failed to create streaming RPC", "Failed to send streaming config",
// "Failed to send text input", "Cancelled", or "gRPC error: " and the
// status message (server and transport errors, deadline exceeded, a refused
// token). The audio callback runs only on the stream thread, never after a
// cancel has been seen, never concurrently with itself or the completion
// callback; its samples are valid during the call only. The streaming flag
// is already clear when the completion callback runs, so the client may be
// started again from then on.
//
// The callbacks run under a lock of the client: an audio callback may block
// (on a full ring buffer, say), and neither callback may start, cancel from
// within a wait on, or destroy its own client. `cancel` and `is_streaming`
// may be called from any thread; a cancel ends the call at once (the
// server sees it cancelled) and the outcome is "Cancelled".
//
// The stream thread belongs to the client: a start joins the previous one
// (which has then finished), and the destruction cancels a running stream
// and joins its thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "features/text_to_speech/synthesis_request.h"

namespace zunt::mac::tts_detail {

class GoogleTtsGrpcClient {
 public:
  using AudioCallback = std::function<void(const int16_t* samples, std::size_t count)>;
  using CompletionCallback = std::function<void(bool success, const std::string& message)>;

  explicit GoogleTtsGrpcClient(const std::string& access_token);
  ~GoogleTtsGrpcClient();
  GoogleTtsGrpcClient(GoogleTtsGrpcClient&&) noexcept;
  GoogleTtsGrpcClient& operator=(GoogleTtsGrpcClient&&) noexcept;
  GoogleTtsGrpcClient(const GoogleTtsGrpcClient&) = delete;
  GoogleTtsGrpcClient& operator=(const GoogleTtsGrpcClient&) = delete;

  // The language follows the voice name (language_code_for_voice).
  void start_stream(const std::string& text, const std::string& voice_name, float speaking_rate,
                    AudioCallback on_audio, CompletionCallback on_complete, int deadline_seconds = 0);
  // The rate is sent as `synthesis_speaking_rate` of the configured one; the
  // deadline is `synthesis_deadline_seconds` of the text and that rate.
  void start_stream(const GoogleTtsConfig& config, AudioCallback on_audio, CompletionCallback on_complete);
  void cancel();
  bool is_streaming() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zunt::mac::tts_detail
