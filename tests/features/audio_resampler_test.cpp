// The resampler of synthesised speech: how much comes out, frames and
// channels, the pass-through at equal rates, the tail that `flush` lets
// out, and a resampler made with unusable parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "features/text_to_speech/audio_resampler.h"

namespace {

using zunt::mac::tts_detail::AudioResampler;

std::vector<int16_t> sine(double frequency, int rate, std::size_t count) {
  std::vector<int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::lrint(16000.0 * std::sin(2.0 * M_PI * frequency * i / rate)));
  }
  return samples;
}

TEST(AudioResampler, DoublesTheRateOfMonoSpeech) {
  AudioResampler resampler(24000, 48000, 1);
  ASSERT_TRUE(resampler.is_valid());
  const auto in = sine(440, 24000, 480);
  const auto out = resampler.process(in.data(), in.size());
  // The filter holds back a few samples of the first chunk.
  EXPECT_NEAR(static_cast<double>(out.size()), 960.0, 64.0);
  std::size_t total = out.size();
  for (int chunk = 0; chunk < 9; ++chunk) total += resampler.process(in.data(), in.size()).size();
  EXPECT_NEAR(static_cast<double>(total), 9600.0, 64.0);
}

TEST(AudioResampler, APartialFrameAtTheEndIsIgnored) {
  AudioResampler resampler(24000, 48000, 2);
  const std::vector<int16_t> seven(7, 1000);  // three whole stereo frames
  const auto out = resampler.process(seven.data(), seven.size());
  EXPECT_EQ(out.size() % 2, 0u);
  EXPECT_LE(out.size(), 2u * 6u);
  const std::vector<int16_t> one(1, 1000);  // fewer samples than channels
  EXPECT_TRUE(resampler.process(one.data(), one.size()).empty());
}

TEST(AudioResampler, EqualRatesReturnTheSamplesAsTheyAre) {
  AudioResampler resampler(48000, 48000, 1);
  const auto in = sine(1000, 48000, 333);
  EXPECT_EQ(resampler.process(in.data(), in.size()), in);
  EXPECT_TRUE(resampler.process(in.data(), 0).empty());
  EXPECT_TRUE(resampler.process(nullptr, 10).empty());
}

TEST(AudioResampler, FlushLetsOutTheTailTheFilterHeld) {
  AudioResampler resampler(24000, 48000, 1);
  const auto in = sine(440, 24000, 2400);
  const auto out = resampler.process(in.data(), in.size());
  const auto tail = resampler.flush();
  ASSERT_FALSE(tail.empty());
  // The tail carries the end of the tone, not only the silence after it.
  int16_t loudest = 0;
  for (const int16_t sample : tail) loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(sample)));
  EXPECT_GT(loudest, 1000);
  EXPECT_NEAR(static_cast<double>(out.size() + tail.size()), 4800.0 + 64.0, 16.0);
}

TEST(AudioResampler, UnusableParametersGiveAnInvalidResamplerThatReturnsNothing) {
  struct Case {
    int input_rate;
    int output_rate;
    int channels;
  };
  for (const auto& c : {Case{0, 48000, 1}, Case{24000, -1, 1}, Case{24000, 48000, 0}}) {
    SCOPED_TRACE(std::to_string(c.input_rate) + " " + std::to_string(c.output_rate) + " " + std::to_string(c.channels));
    AudioResampler resampler(c.input_rate, c.output_rate, c.channels);
    EXPECT_FALSE(resampler.is_valid());
    const auto in = sine(440, 24000, 480);
    EXPECT_TRUE(resampler.process(in.data(), in.size()).empty());
    EXPECT_TRUE(resampler.flush().empty());
    resampler.reset();
  }
}

}  // namespace
