#pragma once
// A playback worker on the virtual desktop's sound output, with every job
// callback recorded in the order it came, and the speech to feed it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/playback_worker.h"
#include "os/virtual/desktop.h"
#include "tests/os/sound_output_fixture.h"

namespace ondrix::test {

// "start:<label>" and "complete:<label>" as the worker called them.
class JobEvents {
 public:
  std::function<void()> recorder(const std::string& event) {
    return [this, event] {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
      }
      changed_.notify_all();
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  int count(const std::string& event) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int found = 0;
    for (const auto& e : events_) found += e == event ? 1 : 0;
    return found;
  }
  bool wait_for(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e == event) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A sine of `count` samples at `rate`, about half of full scale.
inline std::vector<int16_t> sine_samples(double frequency, int rate, std::size_t count) {
  std::vector<int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::lrint(16000.0 * std::sin(2.0 * M_PI * frequency * i / rate)));
  }
  return samples;
}

inline std::vector<uint8_t> as_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

inline std::vector<int16_t> as_samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Bytes that tell where in a recording they came from: no two neighbouring
// stretches of the same length are alike.
inline std::vector<uint8_t> numbered_bytes(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// A ring buffer holding `bytes`, ended.
inline std::shared_ptr<zunt::mac::tts_detail::AudioRingBuffer> ended_ring(const std::vector<uint8_t>& bytes) {
  auto ring = std::make_shared<zunt::mac::tts_detail::AudioRingBuffer>(std::max<std::size_t>(bytes.size(), 1));
  ring->enqueue(bytes.data(), bytes.size(), false);
  ring->signal_end();
  return ring;
}

class PlaybackTest : public SoundOutputTest {
 protected:
  using Ring = zunt::mac::tts_detail::AudioRingBuffer;

  void SetUp() override {
    SoundOutputTest::SetUp();
    ASSERT_TRUE(worker.start());
  }
  void TearDown() override {
    worker.stop();
    SoundOutputTest::TearDown();
  }

  // Submits a 48 kHz mono 16-bit job whose callbacks record
  // "start:<label>" and "complete:<label>".
  uint64_t submit(std::shared_ptr<Ring> ring, const std::string& label,
                  zunt::mac::tts_detail::AudioFormat format = {}) {
    return worker.submit_stream(std::move(ring), format, events.recorder("start:" + label),
                                events.recorder("complete:" + label));
  }

  static constexpr uint64_t kBytesPerSecond = 48000 * 2;

  JobEvents events;
  zunt::mac::tts_playback::TTSPlaybackWorker worker;
};

}  // namespace ondrix::test
