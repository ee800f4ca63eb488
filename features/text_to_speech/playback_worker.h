#pragma once
// The player of synthesised speech: one thread that takes playback jobs in
// submission order and plays each on the default output device, reading
// 16-bit PCM from the job's ring buffer while the synthesis stream is still
// filling it. When the default output device changes, the job goes on on
// the new device (at most twice per job; a third change ends it early,
// without an error).
//
// Callbacks: on_start runs when the first real audio of an attempt goes to
// the output (on the worker thread while priming, otherwise on the output
// queue's thread): once for a job that plays through, once more after each
// device change that finds audio. on_complete runs exactly once for every
// job the worker takes from the queue, on the worker thread, after the
// job's output queue has been disposed, whether it finished, failed or was
// cancelled. Jobs removed by `cancel_all` or left waiting at `stop` get no
// callback. Neither callback may call `stop` or destroy the worker.
//
// A job ends once its ring buffer is ended (or carries an error) and
// everything enqueued for output has been played. Failures reach the
// submitter only as the ring buffer's error signal: "Unsupported stream
// format", "Failed to initialize AudioQueue playback",
// "AudioQueueEnqueueBuffer failed", or the producer's own message handed
// back unchanged.
//
// An idle worker sleeps until a job is submitted or it is stopped: it
// takes no timed wake-ups. Each job plays on the default output device of
// the moment the worker takes it.
//
// The owner starts the worker and stops it; destruction stops it too, so
// the thread never outlives its owner. `submit_stream`, the cancels and the
// queries may come from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/playback_format.h"

namespace zunt::mac::tts_playback {

struct PlaybackJob {
  uint64_t id = 0;
  std::shared_ptr<tts_detail::AudioRingBuffer> ring_buffer;
  tts_detail::AudioFormat format;
  std::function<void()> on_start;
  std::function<void()> on_complete;
};

class TTSPlaybackWorker {
 public:
  TTSPlaybackWorker();
  // Stops and joins the worker thread.
  ~TTSPlaybackWorker();
  TTSPlaybackWorker(const TTSPlaybackWorker&) = delete;
  TTSPlaybackWorker& operator=(const TTSPlaybackWorker&) = delete;

  // Starts the worker thread; true when it runs (already or now). False,
  // logged, when the system cannot make a thread.
  bool start();
  // Stops the job playing (it gets on_complete), drops the waiting ones
  // (they get none) and joins the thread. A later `start` runs again.
  void stop();

  // Queues a job; its id (from 1), or 0 when the worker is not running, in
  // which case neither callback is ever called.
  uint64_t submit_stream(std::shared_ptr<tts_detail::AudioRingBuffer> ring_buffer,
                         const tts_detail::AudioFormat format, std::function<void()> on_start,
                         std::function<void()> on_complete);
  // Stops the job playing now, within about 60 ms.
  void cancel_current();
  // Drops every waiting job, then stops the one playing.
  void cancel_all();

  bool is_playing() const;
  bool is_running() const;
  std::size_t queue_size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zunt::mac::tts_playback
