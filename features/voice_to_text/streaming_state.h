#pragma once
// One streaming session: the microphone capture, the converter that turns
// its buffers into the service's PCM, the serial queue that carries every
// buffer operation, and the audio kept for the recording and for the socket
// until it opens.
//
// The feature owns the current session and publishes it under its
// streaming mutex. The capture tap runs on the engine's audio thread and
// alone uses the converter; the audio buffers below are touched only on
// `io_queue`. Members are destroyed engine first (no tap call after that),
// then the queue (its last steps still find the buffers), then the buffers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "os/audio_engine.h"
#include "os/pcm_converter.h"
#include "os/serial_queue.h"

namespace zunt::mac {

struct VoiceToTextStreamingState {
  // What the recording keeps for its WAV file, and what the socket has not
  // taken yet; the bounds keep a long or unconnected recording from growing
  // without limit.
  static constexpr uint64_t kMaxRecordedBytes = 104857600;  // 100 MiB
  static constexpr uint64_t kMaxPreSessionBytes = 1048576;  // 1 MiB, about 32.8 s

  explicit VoiceToTextStreamingState(bool no_store) : no_store(no_store) {}

  // On io_queue only.
  std::vector<uint8_t> recorded_pcm;
  std::vector<std::vector<uint8_t>> pre_session_chunks;
  // Written on io_queue; also read by the feature to tell whether audio is
  // still waiting for the socket.
  std::atomic<uint64_t> pre_session_bytes{0};
  // The recording must not be kept (privacy setting at its start). Set again
  // when a kept session is reused, while its queue may still be running.
  std::atomic<bool> no_store;

  os::SerialQueue io_queue{"com.zunt.macos.stt.io"};
  // Used only by the capture tap; kept for the whole session so that the
  // resampler's state carries over from buffer to buffer, across restarts.
  std::optional<os::PcmConverter> converter;
  // The tap is installed and the engine runs. Changed only by the feature's
  // start and stop transitions.
  bool capture_running = false;
  std::unique_ptr<os::AudioEngine> engine;
};

namespace vtt_detail {

// Frees a session: the capture stops before anything it could reach goes.
void release_streaming_state(std::unique_ptr<VoiceToTextStreamingState> state);

// On the session's queue: keeps what still fits of `chunk` in the
// recording, and in the audio waiting for the socket; what does not fit is
// dropped.
void append_to_recording(VoiceToTextStreamingState& state, const std::vector<uint8_t>& chunk);
void hold_for_socket(VoiceToTextStreamingState& state, const std::vector<uint8_t>& chunk);

}  // namespace vtt_detail

}  // namespace zunt::mac
