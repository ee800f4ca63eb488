// The virtual sound output heard through os/audio_output_queue.h and
// os/audio_output_device.h: buffers played in order and handed back, the
// two paces, the two kinds of stop, the default device and word of its
// changes, scripted failures, and the record of what was played.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/temp_home.h"
#include "os/audio_output_device.h"
#include "os/audio_output_queue.h"
#include "os/virtual/desktop.h"
#include "os/virtual/wav_reader.h"
#include "tests/os/sound_output_fixture.h"

namespace {

using namespace std::chrono_literals;
using os::AudioOutputBuffer;
using os::AudioOutputQueue;
using ondrix::test::kMono16At48k;

// Fixture for one queue on the virtual output; TearDown destroys the queue before the base
// teardown runs, because the queue's callback uses this fixture's members.
class VirtualSoundOutput : public ondrix::test::SoundOutputTest {
 protected:
  void TearDown() override {
    queue.reset();
    SoundOutputTest::TearDown();
  }

  // A queue whose callback counts the buffers handed back and re-enqueues
  // each while `refills` lasts.
  void make_queue() {
    // The count is raised under the mutex and the notify comes after the lock is released.
    // fetch_sub returns the old value: with refills at 5, calls one to five see 5 down to 1 and
    // re-enqueue, the sixth sees 0 and stops, and the counter then goes negative and never
    // re-enqueues again.
    queue = AudioOutputQueue::create(kMono16At48k, [this](AudioOutputBuffer& buffer) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        ++returned;
      }
      returned_changed.notify_all();
      if (refills.fetch_sub(1) > 0) queue_enqueue(buffer);
    });
    ASSERT_TRUE(queue.has_value());
  }
  // The result is dropped because a re-enqueue made after a stop can be refused.
  void queue_enqueue(AudioOutputBuffer& buffer) { (void)queue->enqueue(buffer); }
  // A buffer of `bytes` bytes, every byte `value`, enqueued.
  AudioOutputBuffer& enqueue_filled(uint32_t bytes, uint8_t value) {
    AudioOutputBuffer* buffer = queue->allocate_buffer(bytes);
    EXPECT_NE(buffer, nullptr);
    std::fill(buffer->data, buffer->data + bytes, value);
    buffer->size = bytes;
    EXPECT_TRUE(queue->enqueue(*buffer));
    return *buffer;
  }
  // The predicate covers spurious wakeups and a notify that came before this call began waiting;
  // the result is false if the count is still short after 10 s.
  bool wait_for_returned(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return returned_changed.wait_for(lock, 10s, [&] { return returned >= count; });
  }

  // Kept in an optional so a test can destroy the queue and create a new one in the same fixture.
  std::optional<AudioOutputQueue> queue;
  std::atomic<int> refills{0};
  std::mutex mutex;
  std::condition_variable returned_changed;
  int returned = 0;
};

// Free-running pace: both buffers play back to back in enqueue order, so the record holds 960
// bytes of 1 followed by 480 bytes of 2, in one session on the built-in output that is closed
// after dispose.
TEST_F(VirtualSoundOutput, BuffersPlayInOrderOnTheDefaultDeviceAndComeBack) {
  output.set_pace(SoundOutput::Pace::free_running);
  make_queue();
  enqueue_filled(960, 1);
  enqueue_filled(480, 2);
  ASSERT_TRUE(queue->start());
  ASSERT_TRUE(wait_for_returned(2));
  queue->dispose();

  const auto sessions = output.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].device, SoundOutput::kBuiltInOutput);
  EXPECT_EQ(sessions[0].format, kMono16At48k);
  EXPECT_TRUE(sessions[0].started);
  EXPECT_FALSE(sessions[0].open);
  EXPECT_EQ(sessions[0].buffers_played, 2u);
  std::vector<uint8_t> expected(960, 1);
  expected.insert(expected.end(), 480, 2);
  EXPECT_EQ(sessions[0].played, expected);
}

// Pacing shown without timing anything's speed: a real-time device cannot
// have played 300 ms of sound in much less than 300 ms.
TEST_F(VirtualSoundOutput, RealTimePaceTakesTheAudiosOwnTime) {
  make_queue();
  // 4800 bytes of 16-bit mono is 2400 frames, which is 50 ms at 48 kHz; the first buffer plus five
  // refills makes six plays, which is 300 ms.
  refills = 5;  // six buffers of 50 ms
  enqueue_filled(4800, 0);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue->start());
  ASSERT_TRUE(wait_for_returned(6));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_EQ(output.bytes_played(), 6u * 4800u);
}

TEST_F(VirtualSoundOutput, AnImmediateStopDropsWhatWaitsAndAPlainStopPlaysItOut) {
  for (const bool immediate : {true, false}) {
    SCOPED_TRACE(immediate ? "immediate" : "play out");
    // Each pass starts from a fresh desktop and a zero count, so bytes_played covers only this
    // pass; the previous pass's queue was reset at 356.
    os::Desktop::instance().reset();
    returned = 0;
    // Long enough buffers that the second cannot have begun by the stop.
    const uint32_t bytes = immediate ? 96000 : 9600;  // 1 s or 100 ms
    make_queue();
    for (uint8_t i = 0; i < 4; ++i) enqueue_filled(bytes, i);
    ASSERT_TRUE(queue->start());
    // The wait lasts until the first buffer's bytes have played, so the stop falls inside the
    // second buffer: an immediate stop leaves exactly `bytes` played, while a plain stop lets all
    // four play and come back.
    ASSERT_TRUE(output.wait_for_bytes_played(bytes, 10s));
    queue->stop(immediate);
    if (!immediate) {
      AudioOutputBuffer* late = queue->allocate_buffer(2);
      ASSERT_NE(late, nullptr);
      late->size = 2;
      // After a plain stop, enqueue is refused even while the earlier buffers are still playing
      // out.
      EXPECT_FALSE(queue->enqueue(*late));
      ASSERT_TRUE(wait_for_returned(4));
    }
    queue->dispose();
    EXPECT_EQ(output.bytes_played(), immediate ? bytes : 4u * bytes);
    queue.reset();
  }
}

// Refused: a buffer that belongs to another queue, and sizes of 0, 65 (over the 64-byte capacity)
// and 63 (not a whole 2-byte frame); 64 is accepted. A zero-byte allocation, a default-constructed
// format and a null callback are refused as well.
TEST_F(VirtualSoundOutput, EnqueueRefusesWhatTheDeviceCannotPlay) {
  make_queue();
  std::optional<AudioOutputQueue> other = AudioOutputQueue::create(kMono16At48k, [](AudioOutputBuffer&) {});
  ASSERT_TRUE(other.has_value());
  AudioOutputBuffer* foreign = other->allocate_buffer(64);
  AudioOutputBuffer* buffer = queue->allocate_buffer(64);
  ASSERT_NE(foreign, nullptr);
  ASSERT_NE(buffer, nullptr);
  foreign->size = 64;
  EXPECT_FALSE(queue->enqueue(*foreign));
  for (const uint32_t size : {0u, 65u, 63u}) {  // empty, beyond capacity, half a frame
    buffer->size = size;
    EXPECT_FALSE(queue->enqueue(*buffer)) << size;
  }
  buffer->size = 64;
  EXPECT_TRUE(queue->enqueue(*buffer));
  EXPECT_EQ(queue->allocate_buffer(0), nullptr);
  EXPECT_FALSE(AudioOutputQueue::create(os::AudioFormat{}, [](AudioOutputBuffer&) {}).has_value());
  EXPECT_FALSE(AudioOutputQueue::create(kMono16At48k, nullptr).has_value());
}

TEST_F(VirtualSoundOutput, ScriptedFailuresFailTheirStep) {
  using Step = SoundOutput::Step;
  // Each pass fails only the scripted step. A null queue or buffer ends the pass early; for
  // enqueue and start both calls are made, and only the scripted one returns false.
  for (const Step step : {Step::create, Step::allocate, Step::start, Step::enqueue}) {
    SCOPED_TRACE(static_cast<int>(step));
    output.set_failing_step(step);
    std::optional<AudioOutputQueue> failing = AudioOutputQueue::create(kMono16At48k, [](AudioOutputBuffer&) {});
    ASSERT_EQ(failing.has_value(), step != Step::create);
    if (!failing) continue;
    AudioOutputBuffer* buffer = failing->allocate_buffer(64);
    ASSERT_EQ(buffer != nullptr, step != Step::allocate);
    if (buffer == nullptr) continue;
    buffer->size = 64;
    EXPECT_EQ(failing->enqueue(*buffer), step != Step::enqueue);
    EXPECT_EQ(failing->start(), step != Step::start);
  }
  output.set_failing_step(Step::none);
  // Device 0 stands for no output at all; it is accepted as the default, and queue creation then
  // fails.
  ASSERT_TRUE(output.set_default_device(0));  // no output device at all
  EXPECT_EQ(os::audio_output::default_device(), 0u);
  EXPECT_FALSE(AudioOutputQueue::create(kMono16At48k, [](AudioOutputBuffer&) {}).has_value());
}

// A listener hears only real changes: an unknown id is refused and setting the same device twice
// sends one word. After removal nothing more is heard, and each queue opens on whatever device is
// the default when it is created.
TEST_F(VirtualSoundOutput, ListenersHearOfDefaultDeviceChangesUntilRemoved) {
  // Word of an earlier scenario's change may still be on its way.
  os::Desktop::instance().platform_queue().sync([] {});
  std::mutex heard_mutex;
  std::condition_variable heard_changed;
  std::vector<os::audio_output::DeviceId> heard;
  const uint64_t listener = os::audio_output::add_default_device_listener([&] {
    {
      std::lock_guard<std::mutex> guard(heard_mutex);
      // The listener takes no argument, so it reads the current default itself when it runs.
      heard.push_back(os::audio_output::default_device());
    }
    heard_changed.notify_all();
  });
  ASSERT_NE(listener, 0u);
  make_queue();  // on the built-in output

  const uint32_t headphones = output.add_device("Headphones");
  EXPECT_FALSE(output.set_default_device(headphones + 100));
  ASSERT_TRUE(output.set_default_device(headphones));
  ASSERT_TRUE(output.set_default_device(headphones));  // no change, no word
  {
    std::unique_lock<std::mutex> lock(heard_mutex);
    ASSERT_TRUE(heard_changed.wait_for(lock, 10s, [&] { return !heard.empty(); }));
  }
  os::audio_output::remove_default_device_listener(listener);
  ASSERT_TRUE(output.set_default_device(SoundOutput::kBuiltInOutput));
  // The platform queue runs in order: once this has run, so has any word
  // of the last change.
  os::Desktop::instance().platform_queue().sync([] {});
  // Exactly one entry: the repeated set added nothing, and the change back came after the removal.
  EXPECT_EQ(heard, std::vector<os::audio_output::DeviceId>{headphones});

  output.set_default_device(headphones);
  std::optional<AudioOutputQueue> second = AudioOutputQueue::create(kMono16At48k, [](AudioOutputBuffer&) {});
  ASSERT_TRUE(second.has_value());
  const auto sessions = output.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].device, SoundOutput::kBuiltInOutput);
  EXPECT_EQ(sessions[1].device, headphones);
}

// Four int16 samples fill the 8-byte buffer; read back as mono, 16384/32768 gives 0.5 and -16384
// gives -0.5. An unknown session id, 999 here, writes nothing and returns false.
TEST_F(VirtualSoundOutput, WhatASessionPlayedReadsBackFromItsWavFile) {
  ondrix::test::TempDir folder;
  output.set_pace(SoundOutput::Pace::free_running);
  make_queue();
  AudioOutputBuffer* buffer = queue->allocate_buffer(8);
  ASSERT_NE(buffer, nullptr);
  const int16_t samples[4] = {0, 16384, -16384, 32767};
  std::memcpy(buffer->data, samples, sizeof samples);
  buffer->size = sizeof samples;
  ASSERT_TRUE(queue->enqueue(*buffer));
  ASSERT_TRUE(queue->start());
  ASSERT_TRUE(wait_for_returned(1));

  const auto path = folder.path() / "played.wav";
  ASSERT_TRUE(output.write_wav(output.sessions().at(0).id, path));
  EXPECT_FALSE(output.write_wav(999, folder.path() / "none.wav"));
  const auto recording = os::virtual_desktop::read_wav_as_mono(path);
  ASSERT_TRUE(recording.has_value());
  EXPECT_EQ(recording->sample_rate, 48000.0);
  ASSERT_EQ(recording->samples.size(), 4u);
  EXPECT_NEAR(recording->samples[1], 0.5, 0.001);
  EXPECT_NEAR(recording->samples[2], -0.5, 0.001);
}

// Reset restores the built-in default, real-time pace and no failing step, empties the record, and
// restarts device numbering, so the next added device again gets kBuiltInOutput + 1.
TEST_F(VirtualSoundOutput, ResetForgetsTheRecordAndTheScript) {
  output.add_device("Display");
  output.set_default_device(0);
  output.set_pace(SoundOutput::Pace::free_running);
  output.set_failing_step(SoundOutput::Step::start);
  output.reset();
  EXPECT_EQ(output.default_device(), SoundOutput::kBuiltInOutput);
  EXPECT_FALSE(output.runs_free());
  EXPECT_FALSE(output.fails(SoundOutput::Step::start));
  EXPECT_TRUE(output.sessions().empty());
  EXPECT_EQ(output.add_device("Display"), SoundOutput::kBuiltInOutput + 1);
}

}  // namespace
