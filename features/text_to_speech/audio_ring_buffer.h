#pragma once
// The byte queue of one utterance between the synthesis stream (the
// producer) and the playback worker's output callback (the consumer), with
// the signals by which either side tells the other that the stream has
// ended or failed.
//
// Threads: any number may call it; every operation takes the one mutex,
// except the flag stores of the two signals and the consumer's direct reads
// of the flags. `enqueue` blocks on a full buffer (the back-pressure that
// keeps synthesis at most `capacity` bytes ahead of playback) until space
// frees up or a signal arrives; `dequeue` never blocks, so the audio
// callback never waits for the network. Storage is allocated once, at
// construction; reads and writes copy in at most two blocks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zunt::mac::tts_detail {

class AudioRingBuffer {
 public:
  explicit AudioRingBuffer(std::size_t capacity);
  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  // Writes all `length` bytes and returns that count. Blocking mode waits
  // for space, and returns the count written so far once the end or error
  // signal is set (0 when it was set before the call). With
  // `overwrite_oldest` the oldest bytes make room instead and only the last
  // `capacity` bytes of an oversized write are kept; the signals are not
  // consulted. A buffer of capacity 0 takes nothing.
  std::size_t enqueue(const uint8_t* data, std::size_t length, bool overwrite_oldest);
  // Copies up to `max` bytes out; 0 when empty. Never blocks.
  std::size_t dequeue(uint8_t* out, std::size_t max);
  // True once data, the end or an error is present; false when `timeout`
  // passed first.
  bool wait_for_data(std::chrono::milliseconds timeout);
  bool has_data() const;
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

  // Both idempotent, and both wake every waiter. Bytes written before stay
  // readable: the consumer drains them before it sees the end.
  void signal_end();
  void signal_error(const std::string& message);
  std::string get_error() const;
  // Empty, with both signals and the message cleared.
  void reset();

  // Read by the consumer without the mutex.
  std::atomic<bool> end_flag{false};
  std::atomic<bool> error_flag{false};

 private:
  bool signalled() const { return end_flag.load() || error_flag.load(); }

  std::vector<uint8_t> storage_;
  const std::size_t capacity_;
  std::size_t write_position_ = 0;
  std::size_t read_position_ = 0;
  std::size_t size_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::string error_message_;
};

}  // namespace zunt::mac::tts_detail
