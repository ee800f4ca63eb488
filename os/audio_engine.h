#pragma once
// The audio engine's capture side: the input node (the default input
// device) hands captured audio to a tap installed on its bus while the
// engine runs.
//
// One engine belongs to one owner thread; the tap runs on the engine's own
// audio thread.

#include <cstdint>
#include <functional>
#include <string>

namespace os {

struct AudioFormat {
  double sample_rate = 0;  // frames per second; 0 for no usable format
  uint32_t channels = 0;
  bool valid() const { return sample_rate > 0 && channels > 0; }
};

// `frames` frames of `format.channels` interleaved 32-bit float samples.
struct AudioBuffer {
  const float* samples = nullptr;
  uint32_t frames = 0;
  AudioFormat format;
};

using AudioTap = std::function<void(const AudioBuffer& buffer)>;

class AudioEngine {
 public:
  AudioEngine();
  // Stops the engine and removes its tap.
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The input node's output format on `bus`; not valid while no input
  // device is connected.
  AudioFormat input_format(int bus) const;
  // One tap per bus; false when the bus has one already or `format` is not
  // valid.
  bool install_input_tap(int bus, uint32_t buffer_frames, const AudioFormat& format, AudioTap tap);
  // Does nothing when the bus has no tap.
  void remove_input_tap(int bus);
  // Readies the engine so that `start` is quick.
  void prepare();
  // Opens the input and starts delivering to the tap. False, with the
  // platform's description in `error` (when given), when the input cannot
  // be opened.
  bool start(std::string* error = nullptr);
  // Closes the input; does nothing when not running.
  void stop();
  bool is_running() const { return input_ != 0; }

 private:
  uint64_t input_ = 0;  // the open input, 0 when not running
  bool tap_installed_ = false;
  uint32_t tap_frames_ = 0;
  AudioFormat tap_format_;
  AudioTap tap_;
};

}  // namespace os
