#pragma once
// The audio engine's capture side: the input node (the default input
// device) hands captured audio to a tap installed on its bus while the
// engine runs.
//
// Threads: one engine belongs to one owner at a time (calls on it are not
// concurrent), though that owner may hand it from thread to thread. The tap
// runs on the engine's own audio thread, one buffer at a time. `stop`,
// `remove_input_tap` and destruction return only once the tap is no longer
// running and will not be called again, so whatever the tap refers to may
// be freed right after; for the same reason none of them may be called
// from inside the tap.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "os/audio_format.h"

namespace os {

// `frames` frames of `format.channels` interleaved samples of
// `format.sample_type`; valid only during the tap call.
struct AudioBuffer {
  const void* samples = nullptr;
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
  // One tap per bus, delivering buffers of `buffer_frames` frames in
  // `format`, which must be the input format of the bus. False when the bus
  // has a tap already or `format` is not valid or not the input format.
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
  bool is_running() const;

 private:
  // Defined by the platform's implementation.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace os
