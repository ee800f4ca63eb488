#pragma once
// An output audio queue: the program fills buffers with PCM and enqueues
// them; the output device plays them in order and hands each one back
// through the output callback once it has been played, to be filled and
// enqueued again. A queue plays on the default output device as it was when
// the queue was made; following a later change of the default is the
// owner's business (os/audio_output_device.h tells of it).
//
// Threads: the owner calls the queue's operations from one thread at a time,
// and never from inside the output callback, apart from `enqueue`. The
// callback runs on the queue's own thread, one buffer at a time, from
// `start` on. `stop(true)`, `dispose` and destruction return only once the
// callback is no longer running and will not be called again, so whatever
// the callback refers to may be freed right after.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "os/audio_format.h"

namespace os {

// A buffer that belongs to its queue: `capacity` bytes at `data`, of which
// the first `size` are played. Valid until the queue is disposed.
struct AudioOutputBuffer {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t size = 0;
};

// A played buffer comes back; the callback may refill and enqueue it.
using AudioOutputCallback = std::function<void(AudioOutputBuffer& buffer)>;

class AudioOutputQueue {
 public:
  // A queue for interleaved PCM in `format` on the current default output
  // device; nullopt when the format is not valid, there is no output device,
  // or the device refuses.
  static std::optional<AudioOutputQueue> create(const AudioFormat& format, AudioOutputCallback callback);

  AudioOutputQueue(AudioOutputQueue&& other) noexcept;
  AudioOutputQueue& operator=(AudioOutputQueue&& other) noexcept;
  AudioOutputQueue(const AudioOutputQueue&) = delete;
  AudioOutputQueue& operator=(const AudioOutputQueue&) = delete;
  // Disposes of the queue.
  ~AudioOutputQueue();

  // A new buffer of `capacity` bytes (size 0); nullptr when the queue is
  // disposed or cannot make one.
  AudioOutputBuffer* allocate_buffer(uint32_t capacity);
  // Queues `buffer` behind the ones already waiting. False when it is not
  // one of this queue's buffers, its size is 0, beyond its capacity or not
  // whole frames, or the queue is stopping, stopped or disposed.
  bool enqueue(AudioOutputBuffer& buffer);
  // Begins playing at once. False when the device cannot start or the queue
  // was stopped or disposed.
  bool start();
  // Immediate: playing ends now and the waiting buffers are dropped.
  // Otherwise the waiting buffers play out first (their callbacks still
  // come) and the call returns at once; `enqueue` is refused from now on.
  void stop(bool immediate);
  // Stops at once and releases the buffers; the queue does nothing after.
  void dispose();

 private:
  // Defined by the platform's implementation.
  struct State;
  explicit AudioOutputQueue(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace os
