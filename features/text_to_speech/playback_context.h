#pragma once
// One output-queue attempt of a playback job: what the output callback
// reads the job's audio from, and the flags by which the callback and the
// worker's monitor tell each other how the attempt goes.
//
// The fill rule never blocks: it takes what the ring buffer holds, plays
// silence while the producer is behind, and reports false once nothing more
// can come (the stream ended and drained, an error, a stop, a failed
// enqueue). The attempt has played out when that was reported and no buffer
// is still with the device: only then is all of the job's audio heard.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/playback_format.h"
#include "os/audio_output_queue.h"

namespace zunt::mac::tts_playback {

class PlaybackContext {
 public:
  PlaybackContext(std::shared_ptr<tts_detail::AudioRingBuffer> ring_buffer, tts_detail::AudioFormat format,
                  std::function<void()> on_start);
  PlaybackContext(const PlaybackContext&) = delete;
  PlaybackContext& operator=(const PlaybackContext&) = delete;

  // Set by the worker once the queue exists, before anything is enqueued.
  void attach(os::AudioOutputQueue& queue) { queue_ = &queue; }

  // Fills `buffer` from the ring buffer and enqueues it; false when nothing
  // was enqueued, after which nothing more will be (see above).
  bool fill_and_enqueue_buffer(os::AudioOutputBuffer& buffer);
  // The output callback: a played buffer came back.
  void on_buffer_played(os::AudioOutputBuffer& buffer);
  // The worker found nothing more to enqueue while priming.
  void mark_finished();

  // Everything enqueued was played and nothing more can come.
  bool played_out() const { return finished_.load() && in_flight_.load() == 0; }
  // Waits at most `timeout` for `played_out`; an output callback wakes it.
  bool wait_until_played_out(std::chrono::milliseconds timeout);

  // From now on callbacks return without enqueueing.
  void stop() { stopped_.store(true); }
  bool failed() const { return failed_.load(); }
  std::string error_message() const;

 private:
  void fail(const std::string& message);
  void wake_monitor();

  std::shared_ptr<tts_detail::AudioRingBuffer> ring_buffer_;
  tts_detail::AudioFormat format_;
  std::function<void()> on_start_;
  os::AudioOutputQueue* queue_ = nullptr;

  std::atomic<bool> finished_{false};  // nothing more will be enqueued
  std::atomic<bool> failed_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> started_{false};  // on_start has run for this attempt
  std::atomic<int> in_flight_{0};     // buffers with the device

  mutable std::mutex mutex_;  // the error message; the monitor's wake-ups
  std::condition_variable played_out_;
  std::string error_message_;
};

}  // namespace zunt::mac::tts_playback
