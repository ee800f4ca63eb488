// The byte queue between the synthesis stream and playback: order across
// the end of the storage, the two write modes, a producer blocked on a full
// buffer and the signals that release it, and the waits of a consumer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "features/text_to_speech/audio_ring_buffer.h"

namespace {

using namespace std::chrono_literals;
using zunt::mac::tts_detail::AudioRingBuffer;

std::vector<uint8_t> bytes_from(uint8_t first, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

std::vector<uint8_t> drain(AudioRingBuffer& ring) {
  std::vector<uint8_t> out(ring.capacity() + 1);
  out.resize(ring.dequeue(out.data(), out.size()));
  return out;
}

TEST(AudioRingBuffer, WritesAndReadsAcrossTheEndOfTheStorageKeepTheirOrder) {
  AudioRingBuffer ring(8);
  const auto first = bytes_from(1, 6);
  ASSERT_EQ(ring.enqueue(first.data(), first.size(), false), 6u);
  uint8_t out[4] = {};
  ASSERT_EQ(ring.dequeue(out, 4), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), bytes_from(1, 4));
  const auto second = bytes_from(7, 6);  // wraps: two bytes at the end, four at the start
  ASSERT_EQ(ring.enqueue(second.data(), second.size(), false), 6u);
  EXPECT_EQ(ring.size(), 8u);
  EXPECT_EQ(drain(ring), bytes_from(5, 8));
  EXPECT_FALSE(ring.has_data());
  EXPECT_EQ(ring.dequeue(out, 4), 0u);
}

TEST(AudioRingBuffer, OverwriteModeKeepsTheNewestBytes) {
  struct Case {
    const char* name;
    std::size_t already_held;  // bytes 100, 101, ... written first
    std::size_t written;       // bytes 1, 2, ... written in overwrite mode
    std::vector<uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {"oversized write keeps its last bytes", 0, 12, bytes_from(5, 8)},
      {"full buffer drops the oldest one at a time", 8, 3, {103, 104, 105, 106, 107, 1, 2, 3}},
      {"room to spare drops nothing", 2, 3, {100, 101, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioRingBuffer ring(8);
    const auto held = bytes_from(100, c.already_held);
    ring.enqueue(held.data(), held.size(), false);
    const auto data = bytes_from(1, c.written);
    EXPECT_EQ(ring.enqueue(data.data(), data.size(), true), std::min<std::size_t>(c.written, 8));
    EXPECT_EQ(drain(ring), c.expected);
  }
}

TEST(AudioRingBuffer, ABlockingWriteWaitsForRoomAndFinishesOnceItIsMade) {
  AudioRingBuffer ring(8);
  const auto data = bytes_from(1, 10);
  auto writing = std::async(std::launch::async, [&] { return ring.enqueue(data.data(), data.size(), false); });
  // The first eight go in at once, then the producer blocks for the last two.
  ASSERT_TRUE(ring.wait_for_data(10s));
  ASSERT_EQ(ring.size(), 8u);
  EXPECT_EQ(writing.wait_for(50ms), std::future_status::timeout);
  uint8_t out[2] = {};
  ASSERT_EQ(ring.dequeue(out, 2), 2u);
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(writing.get(), 10u);
  EXPECT_EQ(drain(ring), bytes_from(3, 8));
}

TEST(AudioRingBuffer, EitherSignalReleasesABlockedProducerWithWhatItWrote) {
  for (const bool error : {false, true}) {
    SCOPED_TRACE(error ? "error" : "end");
    AudioRingBuffer ring(8);
    const auto data = bytes_from(1, 20);
    auto writing = std::async(std::launch::async, [&] { return ring.enqueue(data.data(), data.size(), false); });
    ASSERT_TRUE(ring.wait_for_data(10s));  // eight in at once, then blocked
    if (error) {
      ring.signal_error("synthesis failed");
    } else {
      ring.signal_end();
    }
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(writing.get(), 8u);
    // What was written before the signal is still there to drain.
    EXPECT_EQ(drain(ring), bytes_from(1, 8));
    EXPECT_EQ(ring.get_error(), error ? "synthesis failed" : "");
  }
}

TEST(AudioRingBuffer, AfterTheEndAWriteTakesNothingButReadsGoOn) {
  AudioRingBuffer ring(8);
  const auto data = bytes_from(1, 3);
  ring.enqueue(data.data(), data.size(), false);
  ring.signal_end();
  ring.signal_end();
  EXPECT_EQ(ring.enqueue(data.data(), data.size(), false), 0u);
  EXPECT_TRUE(ring.end_flag.load());
  EXPECT_EQ(drain(ring), data);
}

TEST(AudioRingBuffer, WaitingForDataTimesOutOnAnEmptyBufferAndEndsAtASignal) {
  AudioRingBuffer ring(8);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(ring.wait_for_data(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);
  auto waiting = std::async(std::launch::async, [&] { return ring.wait_for_data(10s); });
  ring.signal_end();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(ring.wait_for_data(0ms));
}

TEST(AudioRingBuffer, ResetClearsTheContentTheSignalsAndTheMessage) {
  AudioRingBuffer ring(8);
  const auto data = bytes_from(1, 5);
  ring.enqueue(data.data(), data.size(), false);
  ring.signal_error("stream failed");
  ring.reset();
  EXPECT_FALSE(ring.error_flag.load());
  EXPECT_FALSE(ring.end_flag.load());
  EXPECT_EQ(ring.get_error(), "");
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.enqueue(data.data(), data.size(), false), 5u);
  EXPECT_EQ(drain(ring), data);
}

// No storage takes nothing in either mode: a blocking write must not wait
// for room that can never come.
TEST(AudioRingBuffer, ABufferWithoutStorageTakesNothing) {
  AudioRingBuffer ring(0);
  const auto data = bytes_from(1, 4);
  EXPECT_EQ(ring.enqueue(data.data(), data.size(), false), 0u);
  EXPECT_EQ(ring.enqueue(data.data(), data.size(), true), 0u);
  EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
