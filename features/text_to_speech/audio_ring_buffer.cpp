/*
 * A fixed-size circular byte queue. `write_position_` and `read_position_` wrap modulo
 * `capacity_`, and `size_` counts the bytes held; all three are guarded by `mutex_`. One condition
 * variable wakes blocked writers after a dequeue, data waiters after an enqueue, and everyone on a
 * signal or a reset.
 */
#include "features/text_to_speech/audio_ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace zunt::mac::tts_detail {

AudioRingBuffer::AudioRingBuffer(std::size_t capacity) : storage_(capacity, 0), capacity_(capacity) {}

std::size_t AudioRingBuffer::enqueue(const uint8_t* data, std::size_t length, bool overwrite_oldest) {
  // Nothing fits in no storage; waiting for space there would wait for ever.
  if (data == nullptr || length == 0 || capacity_ == 0) return 0;
  // Keeps only the tail of an oversized write: with capacity 4 and length 10, `data` skips 6 bytes
  // and the last 4 are written.
  if (overwrite_oldest && length > capacity_) {
    data += length - capacity_;
    length = capacity_;
  }
  std::size_t written = 0;
  while (written < length) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (overwrite_oldest) {
      // When full, the oldest byte is dropped so that the chunk below is at least one byte; a full
      // buffer is therefore overwritten one byte per pass.
      if (size_ == capacity_) {
        read_position_ = (read_position_ + 1) % capacity_;
        size_ = capacity_ - 1;
      }
    } else {
      condition_.wait(lock, [&] { return size_ < capacity_ || signalled(); });
      // Gives back the partial count written before the signal.
      if (signalled()) return written;
    }
    const std::size_t chunk = std::min(capacity_ - size_, length - written);
    // The chunk is split at the end of storage. With capacity 8, `write_position_` 6 and chunk 5,
    // 2 bytes go to 6–7 and 3 to 0–2, leaving `write_position_` at 3; without a wrap, the second
    // copy is empty.
    const std::size_t first = std::min(chunk, capacity_ - write_position_);
    std::memcpy(storage_.data() + write_position_, data + written, first);
    std::memcpy(storage_.data(), data + written + first, chunk - first);
    write_position_ = (write_position_ + chunk) % capacity_;
    size_ += chunk;
    // Unlocked before notifying, so woken threads do not block on a mutex still held.
    lock.unlock();
    written += chunk;
    // One condition serves producers and consumers alike: wake them all so
    // that the one this concerns is never left asleep.
    condition_.notify_all();
  }
  return written;
}

std::size_t AudioRingBuffer::dequeue(uint8_t* out, std::size_t max) {
  if (out == nullptr || max == 0) return 0;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    count = std::min(size_, max);
    // Empty means nothing changed, so no waiter is woken.
    if (count == 0) return 0;
    const std::size_t first = std::min(count, capacity_ - read_position_);
    std::memcpy(out, storage_.data() + read_position_, first);
    std::memcpy(out + first, storage_.data(), count - first);
    read_position_ = (read_position_ + count) % capacity_;
    size_ -= count;
  }
  condition_.notify_all();
  return count;
}

bool AudioRingBuffer::wait_for_data(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Returns the predicate's value; it is true even at the deadline if data or a signal arrived
  // just then.
  return condition_.wait_until(lock, deadline, [&] { return size_ > 0 || signalled(); });
}

bool AudioRingBuffer::has_data() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return size_ > 0;
}

std::size_t AudioRingBuffer::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return size_;
}

void AudioRingBuffer::signal_end() {
  end_flag.store(true);
  // Through the mutex, so that a waiter that has just found the flag clear
  // is asleep before the wake-up comes.
  { std::lock_guard<std::mutex> guard(mutex_); }
  condition_.notify_all();
}

void AudioRingBuffer::signal_error(const std::string& message) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    error_message_ = message;
    // Setting the message before the flag, both under the mutex, means a consumer that sees the
    // flag and then calls `get_error` gets this message.
    error_flag.store(true);
  }
  condition_.notify_all();
}

std::string AudioRingBuffer::get_error() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return error_message_;
}

void AudioRingBuffer::reset() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    write_position_ = 0;
    read_position_ = 0;
    size_ = 0;
    // Storage bytes are not zeroed; `size_` 0 makes them unreachable.
    end_flag.store(false);
    error_flag.store(false);
    error_message_.clear();
  }
  condition_.notify_all();
}

}  // namespace zunt::mac::tts_detail
