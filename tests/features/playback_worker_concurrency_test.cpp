// The playback worker with everything at once: a producer resampling
// speech into a small ring buffer (so that it blocks on a full one), the
// output queue's callbacks draining it, and another thread cancelling,
// releasing the producer as a cancelling speak request does, and changing
// the default output device. Every job taken gets exactly one completion,
// and nothing is left playing.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/text_to_speech/audio_resampler.h"
#include "tests/features/playback_fixture.h"

namespace {

using namespace std::chrono_literals;
using zunt::mac::tts_detail::AudioResampler;
using zunt::mac::tts_detail::AudioRingBuffer;

class PlaybackWorkerConcurrency : public ondrix::test::PlaybackTest {
 protected:
  struct Calls {
    int starts = 0;
    int completes = 0;
  };

  uint64_t submit_counted(std::shared_ptr<AudioRingBuffer> ring, int job) {
    return worker.submit_stream(
        std::move(ring), {},
        [this, job] {
          std::lock_guard<std::mutex> guard(calls_mutex);
          ++calls[job].starts;
        },
        [this, job] {
          std::lock_guard<std::mutex> guard(calls_mutex);
          ++calls[job].completes;
        });
  }

  std::mutex calls_mutex;
  std::map<int, Calls> calls;
};

TEST_F(PlaybackWorkerConcurrency, ProducerCallbacksCancelsAndDeviceChangesLeaveOneCompletionPerJobTaken) {
  const uint32_t headphones = output.add_device("Headphones");
  std::mutex active_mutex;
  std::shared_ptr<AudioRingBuffer> active;
  std::atomic<bool> done{false};

  std::thread canceller([&] {
    for (int turn = 0; !done.load(); ++turn) {
      // Some playback between turns, whether or not anything plays.
      output.wait_for_bytes_played(output.bytes_played() + 4096, 100ms);
      (void)worker.is_playing();
      (void)worker.queue_size();
      switch (turn % 4) {
        case 0: {
          worker.cancel_all();
          std::lock_guard<std::mutex> guard(active_mutex);
          if (active) active->signal_end();
          break;
        }
        case 1: worker.cancel_current(); break;
        case 2: output.set_default_device(turn % 8 == 2 ? headphones : SoundOutput::kBuiltInOutput); break;
        default: break;
      }
    }
  });

  const auto speech = ondrix::test::sine_samples(440, 24000, 2400);  // 100 ms
  constexpr int kJobs = 16;
  int submitted = 0;
  for (int job = 0; job < kJobs; ++job) {
    auto ring = std::make_shared<AudioRingBuffer>(4096);
    {
      std::lock_guard<std::mutex> guard(active_mutex);
      active = ring;
    }
    submitted += submit_counted(ring, job) != 0 ? 1 : 0;
    AudioResampler resampler(24000, 48000, 1);
    for (std::size_t at = 0; at < speech.size(); at += 480) {
      const auto out = resampler.process(&speech[at], 480);
      const auto bytes = ondrix::test::as_bytes(out);
      if (ring->enqueue(bytes.data(), bytes.size(), false) < bytes.size()) break;  // released by a cancel
    }
    ring->signal_end();
  }
  done = true;
  canceller.join();
  worker.stop();

  EXPECT_EQ(submitted, kJobs);
  std::lock_guard<std::mutex> guard(calls_mutex);
  for (const auto& [job, counted] : calls) {
    SCOPED_TRACE(job);
    EXPECT_LE(counted.completes, 1);
    if (counted.starts > 0) {
      EXPECT_EQ(counted.completes, 1);
    }
  }
  EXPECT_EQ(output.open_session_count(), 0u);
}

// Between jobs the worker waits without a timeout, so only the notices of
// a submit and of a stop wake it: none may be lost, whichever thread gives
// it and however many come at once.
TEST_F(PlaybackWorkerConcurrency, AnIdleWorkerWakesForEverySubmitAndEveryStop) {
  output.set_pace(SoundOutput::Pace::free_running);
  constexpr int kRounds = 20;
  constexpr int kSubmitters = 3;
  ondrix::test::JobEvents events;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::thread> submitters;
    for (int t = 0; t < kSubmitters; ++t) {
      submitters.emplace_back([&, t] {
        const std::string label = std::to_string(round) + "-" + std::to_string(t);
        worker.submit_stream(ondrix::test::ended_ring(ondrix::test::numbered_bytes(960)), {}, nullptr,
                             events.recorder("complete:" + label));
      });
    }
    for (auto& thread : submitters) thread.join();
    for (int t = 0; t < kSubmitters; ++t) {
      ASSERT_TRUE(events.wait_for("complete:" + std::to_string(round) + "-" + std::to_string(t)));
    }
    // Idle again: a stop from another thread ends the thread, and the
    // worker starts afresh for the next round.
    std::thread stopper([this] { worker.stop(); });
    stopper.join();
    EXPECT_FALSE(worker.is_running());
    ASSERT_TRUE(worker.start());
  }
  EXPECT_EQ(events.all().size(), static_cast<std::size_t>(kRounds * kSubmitters));
  EXPECT_EQ(output.open_session_count(), 0u);
}

// Destroying a running worker stops and joins its thread, whatever it was
// doing: its callbacks never run afterwards.
TEST_F(PlaybackWorkerConcurrency, DestructionWhilePlayingLeavesNoCallbackBehind) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto completes = std::make_unique<std::atomic<int>>(0);
    auto player = std::make_unique<zunt::mac::tts_playback::TTSPlaybackWorker>();
    ASSERT_TRUE(player->start());
    auto ring = std::make_shared<AudioRingBuffer>(4096);
    // Some audio and no end: the output starts and then waits for more.
    const std::vector<uint8_t> audio(2048, 0x10);
    ring->enqueue(audio.data(), audio.size(), false);
    std::atomic<int>* counter = completes.get();
    player->submit_stream(ring, {}, nullptr, [counter] { ++*counter; });
    player->submit_stream(ring, {}, nullptr, [counter] { ++*counter; });
    ASSERT_TRUE(output.wait_for_sessions(static_cast<std::size_t>(round) + 1, 10s));
    player.reset();
    EXPECT_EQ(completes->load(), 1);
    completes.reset();
  }
  EXPECT_EQ(output.open_session_count(), 0u);
}

}  // namespace
