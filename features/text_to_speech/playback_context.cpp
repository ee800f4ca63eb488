#include "features/text_to_speech/playback_context.h"

#include <cstring>

#include "os/system_log.h"

namespace zunt::mac::tts_playback {

PlaybackContext::PlaybackContext(std::shared_ptr<tts_detail::AudioRingBuffer> ring_buffer,
                                 tts_detail::AudioFormat format, std::function<void()> on_start)
    : ring_buffer_(std::move(ring_buffer)), format_(format), on_start_(std::move(on_start)) {}

bool PlaybackContext::fill_and_enqueue_buffer(os::AudioOutputBuffer& buffer) {
  // After a failed enqueue nothing more goes out: the failure stands.
  if (queue_ == nullptr || !ring_buffer_ || buffer.data == nullptr || stopped_.load() || failed_.load()) {
    return false;
  }
  if (ring_buffer_->error_flag.load()) {
    fail(ring_buffer_->get_error());
    return false;
  }
  const uint32_t frame_bytes = static_cast<uint32_t>(format_.bits_per_sample / 8) * format_.channels;
  if (frame_bytes == 0) return false;
  const uint32_t usable = buffer.capacity - buffer.capacity % frame_bytes;
  if (usable < frame_bytes) return false;

  const std::size_t got = ring_buffer_->dequeue(buffer.data, usable);
  if (got > 0) {
    // A partial buffer plays as it is, not filled up with silence.
    buffer.size = static_cast<uint32_t>(got);
    if (!started_.exchange(true) && on_start_) {
      try {
        on_start_();
      } catch (...) {
        os::system_log("[TTSPlaybackWorker] on_start callback threw exception");
      }
    }
  } else if (ring_buffer_->error_flag.load()) {
    fail(ring_buffer_->get_error());
    return false;
  } else if (ring_buffer_->end_flag.load()) {
    return false;
  } else {
    // The stream is behind: silence keeps the device running until it
    // catches up.
    std::memset(buffer.data, 0, usable);
    buffer.size = usable;
  }
  // Counted before it goes, so that the buffer's return can never be seen
  // first.
  in_flight_.fetch_add(1);
  if (queue_->enqueue(buffer)) return true;
  in_flight_.fetch_sub(1);
  fail("AudioQueueEnqueueBuffer failed");
  return false;
}

void PlaybackContext::on_buffer_played(os::AudioOutputBuffer& buffer) {
  in_flight_.fetch_sub(1);
  if (!stopped_.load() && fill_and_enqueue_buffer(buffer)) return;
  finished_.store(true);
  wake_monitor();
}

void PlaybackContext::mark_finished() {
  finished_.store(true);
  wake_monitor();
}

bool PlaybackContext::wait_until_played_out(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return played_out_.wait_for(lock, timeout, [this] { return played_out(); });
}

std::string PlaybackContext::error_message() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return error_message_;
}

void PlaybackContext::fail(const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    error_message_ = message;
  }
  failed_.store(true);
}

void PlaybackContext::wake_monitor() {
  // Through the mutex, so that a monitor that has just found the attempt
  // still playing is asleep before the wake-up comes.
  { std::lock_guard<std::mutex> guard(mutex_); }
  played_out_.notify_all();
}

}  // namespace zunt::mac::tts_playback
