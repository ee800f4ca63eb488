// The playback worker on the virtual sound output: synthesised speech
// through the resampler and the ring buffer comes out as it went in; jobs
// play one after another; cancelling, stopping and device changes end or
// move a job as its submitter expects; failures come back through the ring
// buffer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "features/text_to_speech/audio_resampler.h"
#include "tests/features/playback_fixture.h"
#include "tests/os/microphone_test_support.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::as_bytes;
using ondrix::test::as_samples;
using ondrix::test::ended_ring;
using ondrix::test::numbered_bytes;
using ondrix::test::sine_samples;
using zunt::mac::tts_detail::AudioResampler;
using zunt::mac::tts_detail::AudioRingBuffer;

class PlaybackWorker : public ondrix::test::PlaybackTest {};

// A stretch of a recording that is loud (a tone) or quiet.
struct Stretch {
  std::size_t begin;
  std::size_t end;
};

// The loud stretches of `samples`: runs above a quarter of the tone's
// level, joined across the few quiet samples around each zero crossing.
std::vector<Stretch> loud_stretches(const std::vector<int16_t>& samples) {
  std::vector<Stretch> found;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < 4000) continue;
    if (!found.empty() && i - found.back().end < 100) {
      found.back().end = i + 1;
    } else {
      found.push_back({i, i + 1});
    }
  }
  return found;
}

std::vector<float> as_floats(const std::vector<int16_t>& samples) {
  std::vector<float> floats(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) floats[i] = samples[i] / 32768.0f;
  return floats;
}

TEST_F(PlaybackWorker, A24kHzSineComesOutAt48kHzWithItsLengthAndPitchAndSilenceWhereTheProducerPaused) {
  // 100 ms chunks through the resampler into the ring buffer, as a speech
  // run feeds it; the first half second is in before playback begins, so
  // that all the silence played is the pause's.
  auto ring = std::make_shared<AudioRingBuffer>(524288);
  AudioResampler resampler(24000, 48000, 1);
  ASSERT_TRUE(resampler.is_valid());
  const auto half_second = sine_samples(440, 24000, 12000);
  uint64_t written = 0;
  auto write = [&](const std::vector<int16_t>& samples) {
    const auto bytes = as_bytes(samples);
    written += ring->enqueue(bytes.data(), bytes.size(), false);
  };
  auto stream = [&] {
    for (std::size_t at = 0; at < half_second.size(); at += 2400) write(resampler.process(&half_second[at], 2400));
  };
  stream();
  ASSERT_NE(submit(ring, "speech"), 0u);
  // The synthesis stalls: everything so far plays, then 300 ms of silence.
  constexpr uint64_t kPauseBytes = 300 * kBytesPerSecond / 1000;
  ASSERT_TRUE(output.wait_for_bytes_played(written + kPauseBytes, 10s));
  stream();
  write(resampler.flush());
  ring->signal_end();
  ASSERT_TRUE(events.wait_for("complete:speech"));

  const auto sessions = output.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].format, ondrix::test::kMono16At48k);
  const auto played = as_samples(sessions[0].played);
  const auto stretches = loud_stretches(played);
  ASSERT_EQ(stretches.size(), 2u);
  const auto floats = as_floats(played);
  for (const auto& tone : stretches) {
    // Each half second of 24 kHz input is 24000 samples at 48 kHz,
    // give or take the filter's delay.
    EXPECT_NEAR(static_cast<double>(tone.end - tone.begin), 24000.0, 200.0);
    EXPECT_NEAR(ondrix::test::measured_frequency(floats, tone.begin + 100, tone.end - 100, 48000), 440.0, 5.0);
  }
  const std::size_t gap = stretches[1].begin - stretches[0].end;
  EXPECT_GE(gap, 300u * 48u);
  EXPECT_LT(gap, 1000u * 48u);
  for (std::size_t i = stretches[0].end + 50; i + 50 < stretches[1].begin; ++i) {
    ASSERT_EQ(played[i], 0) << "at " << i;
  }
  EXPECT_FALSE(ring->error_flag.load());
}

TEST_F(PlaybackWorker, JobsPlayOneAfterAnotherEachAsItWasWritten) {
  output.set_pace(SoundOutput::Pace::free_running);
  // 10000 bytes: a full buffer, then a partial one played as it is.
  const auto first = numbered_bytes(10000);
  const auto second = numbered_bytes(3000);
  ASSERT_EQ(submit(ended_ring(first), "first"), 1u);
  ASSERT_EQ(submit(ended_ring(second), "second"), 2u);
  ASSERT_TRUE(events.wait_for("complete:second"));

  EXPECT_EQ(events.all(),
            (std::vector<std::string>{"start:first", "complete:first", "start:second", "complete:second"}));
  const auto sessions = output.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].played, first);
  EXPECT_EQ(sessions[0].buffers_played, 2u);
  EXPECT_EQ(sessions[1].played, second);
  EXPECT_EQ(output.open_session_count(), 0u);
  EXPECT_FALSE(worker.is_playing());
}

TEST_F(PlaybackWorker, CancelAllStopsThePlayingJobAndDropsTheWaitingOnes) {
  const auto long_speech = numbered_bytes(3 * kBytesPerSecond);
  ASSERT_NE(submit(ended_ring(long_speech), "playing"), 0u);
  ASSERT_TRUE(events.wait_for("start:playing"));
  submit(ended_ring(numbered_bytes(9600)), "waiting-1");
  submit(ended_ring(numbered_bytes(9600)), "waiting-2");
  EXPECT_EQ(worker.queue_size(), 2u);
  EXPECT_TRUE(worker.is_playing());

  worker.cancel_all();
  ASSERT_TRUE(events.wait_for("complete:playing"));
  EXPECT_EQ(worker.queue_size(), 0u);
  const auto cut = output.sessions().at(0);
  EXPECT_FALSE(cut.open);
  EXPECT_LT(cut.played.size(), long_speech.size() / 2);

  // The worker goes on with what comes next.
  ASSERT_NE(submit(ended_ring(numbered_bytes(9600)), "after"), 0u);
  ASSERT_TRUE(events.wait_for("complete:after"));
  EXPECT_EQ(events.all(),
            (std::vector<std::string>{"start:playing", "complete:playing", "start:after", "complete:after"}));
}

TEST_F(PlaybackWorker, ADefaultDeviceChangeContinuesTheSpeechOnTheNewDevice) {
  const uint32_t headphones = output.add_device("Headphones");
  const auto speech = numbered_bytes(2 * kBytesPerSecond);
  auto ring = ended_ring(speech);
  submit(ring, "speech");
  ASSERT_TRUE(output.wait_for_bytes_played(kBytesPerSecond / 4, 10s));
  ASSERT_TRUE(output.set_default_device(headphones));
  ASSERT_TRUE(events.wait_for("complete:speech"));

  const auto sessions = output.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].device, SoundOutput::kBuiltInOutput);
  EXPECT_EQ(sessions[1].device, headphones);
  // The built-in output played the beginning, the headphones the rest from
  // where the ring buffer stood; what waited in the old queue is lost.
  const auto& before = sessions[0].played;
  const auto& after = sessions[1].played;
  ASSERT_FALSE(after.empty());
  ASSERT_LE(before.size() + after.size(), speech.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), speech.begin()));
  EXPECT_TRUE(std::equal(after.begin(), after.end(), speech.end() - static_cast<std::ptrdiff_t>(after.size())));
  EXPECT_EQ(events.all(), (std::vector<std::string>{"start:speech", "start:speech", "complete:speech"}));
  EXPECT_FALSE(ring->error_flag.load());
}

// The worker sleeps without a timeout between jobs, so it never looks at
// the device while idle: a change then is simply where the next job plays.
TEST_F(PlaybackWorker, ADeviceChangeWhileIdleMovesTheNextJobWithoutARestart) {
  const uint32_t headphones = output.add_device("Headphones");
  submit(ended_ring(numbered_bytes(960)), "before");
  ASSERT_TRUE(events.wait_for("complete:before"));
  ASSERT_TRUE(output.set_default_device(headphones));

  const auto speech = numbered_bytes(kBytesPerSecond / 2);
  submit(ended_ring(speech), "after");
  ASSERT_TRUE(events.wait_for("complete:after"));
  const auto sessions = output.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].device, headphones);
  EXPECT_EQ(sessions[1].played, speech);
  EXPECT_EQ(events.count("start:after"), 1);
}

TEST_F(PlaybackWorker, TheThirdDeviceChangeOfAJobEndsItWithoutAnError) {
  const uint32_t devices[] = {output.add_device("Headphones"), output.add_device("Display")};
  const auto speech = numbered_bytes(20 * kBytesPerSecond);
  auto ring = ended_ring(speech);
  submit(ring, "speech");
  for (std::size_t change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(output.wait_for_sessions(change + 1, 10s));
    ASSERT_TRUE(output.wait_for_bytes_played(output.bytes_played() + 1, 10s));
    ASSERT_TRUE(output.set_default_device(devices[change % 2]));
  }
  ASSERT_TRUE(events.wait_for("complete:speech"));
  EXPECT_EQ(output.sessions().size(), 3u);
  EXPECT_EQ(events.count("start:speech"), 3);
  EXPECT_EQ(events.count("complete:speech"), 1);
  EXPECT_LT(output.bytes_played(), speech.size());
  EXPECT_FALSE(ring->error_flag.load());
}

// Nothing to play from the first buffer on: no buffer ever goes to the
// device, so no buffer ever comes back to say the job is over.
TEST_F(PlaybackWorker, AJobWithNothingToPlayEndsAtOnce) {
  struct Case {
    const char* name;
    bool error;
  };
  for (const auto& c : {Case{"ended empty", false}, Case{"failed before playing", true}}) {
    SCOPED_TRACE(c.name);
    auto ring = std::make_shared<AudioRingBuffer>(1024);
    if (c.error) {
      ring->signal_error("Synthesis stream failed");
    } else {
      ring->signal_end();
    }
    submit(ring, c.name);
    ASSERT_TRUE(events.wait_for(std::string("complete:") + c.name, 5s));
    EXPECT_EQ(events.count(std::string("start:") + c.name), 0);
    EXPECT_EQ(ring->get_error(), c.error ? "Synthesis stream failed" : "");
  }
  EXPECT_EQ(output.bytes_played(), 0u);
}

TEST_F(PlaybackWorker, FailuresComeBackThroughTheRingBuffer) {
  using Step = SoundOutput::Step;
  struct Case {
    const char* name;
    std::function<void(SoundOutput&)> script;
    zunt::mac::tts_detail::AudioFormat format;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"stereo", [](SoundOutput&) {}, {48000, 2, 16}, "Unsupported stream format"},
      {"8-bit", [](SoundOutput&) {}, {48000, 1, 8}, "Unsupported stream format"},
      {"no rate", [](SoundOutput&) {}, {0, 1, 16}, "Failed to initialize AudioQueue playback"},
      {"no output device", [](SoundOutput& o) { o.set_default_device(0); }, {}, "Failed to initialize AudioQueue playback"},
      {"queue refused", [](SoundOutput& o) { o.set_failing_step(Step::create); }, {}, "Failed to initialize AudioQueue playback"},
      {"no buffer", [](SoundOutput& o) { o.set_failing_step(Step::allocate); }, {}, "Failed to initialize AudioQueue playback"},
      {"no start", [](SoundOutput& o) { o.set_failing_step(Step::start); }, {}, "Failed to initialize AudioQueue playback"},
      {"enqueue refused", [](SoundOutput& o) { o.set_failing_step(Step::enqueue); }, {}, "AudioQueueEnqueueBuffer failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.reset();
    c.script(output);
    auto ring = ended_ring(numbered_bytes(4800));
    submit(ring, c.name, c.format);
    ASSERT_TRUE(events.wait_for(std::string("complete:") + c.name));
    EXPECT_EQ(ring->get_error(), c.error);
    EXPECT_EQ(output.bytes_played(), 0u);
    EXPECT_EQ(output.open_session_count(), 0u);
  }
}

TEST_F(PlaybackWorker, AProducerErrorStopsPlaybackAndComesBackUnchanged) {
  auto ring = std::make_shared<AudioRingBuffer>(524288);
  const auto some = numbered_bytes(kBytesPerSecond / 5);
  ring->enqueue(some.data(), some.size(), false);
  submit(ring, "speech");
  ASSERT_TRUE(events.wait_for("start:speech"));
  ring->signal_error("Synthesis stream failed");
  ASSERT_TRUE(events.wait_for("complete:speech"));
  EXPECT_EQ(ring->get_error(), "Synthesis stream failed");
  EXPECT_EQ(output.open_session_count(), 0u);
}

TEST_F(PlaybackWorker, ACallbackThatThrowsDoesNotStopTheWorker) {
  output.set_pace(SoundOutput::Pace::free_running);
  worker.submit_stream(ended_ring(numbered_bytes(960)), {}, [] { throw std::runtime_error("start"); },
                       [] { throw std::runtime_error("complete"); });
  submit(ended_ring(numbered_bytes(960)), "next");
  ASSERT_TRUE(events.wait_for("complete:next"));
  EXPECT_EQ(output.sessions().size(), 2u);
}

TEST_F(PlaybackWorker, StopEndsThePlayingJobDropsTheWaitingAndRefusesMoreUntilStartedAgain) {
  submit(ended_ring(numbered_bytes(3 * kBytesPerSecond)), "playing");
  ASSERT_TRUE(events.wait_for("start:playing"));
  submit(ended_ring(numbered_bytes(960)), "waiting");
  worker.stop();
  EXPECT_FALSE(worker.is_running());
  EXPECT_EQ(events.all(), (std::vector<std::string>{"start:playing", "complete:playing"}));
  EXPECT_EQ(submit(ended_ring(numbered_bytes(960)), "refused"), 0u);

  ASSERT_TRUE(worker.start());
  ASSERT_NE(submit(ended_ring(numbered_bytes(960)), "again"), 0u);
  ASSERT_TRUE(events.wait_for("complete:again"));
  EXPECT_EQ(events.count("start:waiting") + events.count("complete:waiting") + events.count("start:refused") +
                events.count("complete:refused"),
            0);
}

}  // namespace
