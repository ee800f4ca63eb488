#pragma once
// The short recording of one spoken command: the microphone opened (only
// when access is granted already; it never asks), its audio converted to
// 16-bit mono 16 kHz PCM and kept, at most 6 s of it, and the moment the
// recording should end.
//
// A recording ends when asked to (a second press), after 1.5 s of quiet
// that follows speech, or once it holds 6 s of audio or 6 s have passed,
// whichever comes first. Quiet is counted in audio: the bytes heard since
// the last buffer whose level rose above the voice threshold. Silence from
// the start never ends it early.
//
// Threads. `start` and `stop` may run on any thread, one owner at a time
// (the feature starts on the main thread; the monitor stops); `request_stop`
// may run on any thread at any time; the tap runs on the engine's audio
// thread and reports the level of each converted buffer through the sink
// given to `start`, outside any lock. `stop` returns once the tap will not
// run again; it is idempotent.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "os/audio_engine.h"
#include "os/pcm_converter.h"

namespace features::select_command {

class VoiceCommandCapture {
 public:
  static constexpr std::size_t kMaxBytes = 192000;  // 6 s of 16 kHz 16-bit mono
  static constexpr std::chrono::seconds kMaxDuration{6};
  static constexpr std::size_t kSilenceBytes = 48000;  // 1.5 s
  static constexpr float kVoiceLevel = 0.015f;

  enum class End { max_length, silence, stop_requested };
  struct Ending {
    End why = End::stop_requested;
    std::int64_t silence_ms = 0;  // the quiet heard after the last voice
  };
  using LevelSink = std::function<void(float level)>;

  VoiceCommandCapture() = default;
  ~VoiceCommandCapture();
  VoiceCommandCapture(const VoiceCommandCapture&) = delete;
  VoiceCommandCapture& operator=(const VoiceCommandCapture&) = delete;

  // Opens the microphone. False, logged, when access is not authorised, no
  // input can be converted, or the engine does not start.
  bool start(LevelSink on_level);
  // The wait in progress, or the next one, ends at once.
  void request_stop();
  // Blocks until the recording should end, and says why.
  Ending wait_for_end();
  void stop();
  // The audio recorded so far; the capture keeps none of it.
  std::vector<std::uint8_t> take_pcm();

 private:
  // On the audio thread.
  void on_chunk(const std::vector<std::uint8_t>& chunk, float level);
  // mutex_ held.
  bool silence_reached() const;

  // Guards the engine and converter; never taken by the tap, so that `stop`
  // may wait for the tap while holding it.
  std::mutex engine_mutex_;
  std::unique_ptr<os::AudioEngine> engine_;
  std::optional<os::PcmConverter> converter_;
  LevelSink on_level_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::vector<std::uint8_t> pcm_;
  bool heard_voice_ = false;
  std::size_t quiet_bytes_ = 0;  // since the last voiced buffer
  bool stop_requested_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace features::select_command
