/*
 * Tests PcmConverter, which takes PCM of a given rate, channel count and sample type and yields
 * 16-bit little-endian samples at PcmConverter::kOutputSampleRate, one per input frame after the
 * down-mix. A generated sine is fed through a fresh converter in buffers of a chosen size. The
 * joined output is checked for length, for pitch by counting rising zero crossings, and for RMS
 * loudness, and is also compared with one conversion of the whole input. At a 16 kHz input the
 * expected samples are exact, so clipping, rounding and channel averaging show directly.
 */
#include "os/pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using os::PcmConverter;
using os::PcmInputFormat;
using os::PcmSampleType;

constexpr double kPi = 3.14159265358979323846;
// At 2 seconds this gives 880 periods, which the pitch check counts as rising zero crossings.
constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 0.5;  // of full scale
constexpr double kSeconds = 2;

// `seconds` of a sine on every channel, interleaved, as raw bytes of the
// format's sample type.
std::vector<uint8_t> sine(const PcmInputFormat& format, double seconds) {
  // The frame count is truncated: 48000 Hz × 2 s gives 96000 frames, and 44100 Hz × 0.5 s gives
  // 22050.
  const size_t frames = static_cast<size_t>(format.sample_rate * seconds);
  std::vector<uint8_t> bytes;
  for (size_t f = 0; f < frames; ++f) {
    // The phase comes from the absolute frame index, so the tone stays continuous however the
    // bytes are later split into buffers.
    const double v = kToneAmplitude * std::sin(2 * kPi * kToneHz * f / format.sample_rate);
    for (uint32_t c = 0; c < format.channels; ++c) {
      if (format.sample_type == PcmSampleType::float32) {
        const float s = static_cast<float>(v);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 4);
      } else {
        // lrint rounds to nearest, so the peak 0.5 × 32767 becomes about 16384.
        const int16_t s = static_cast<int16_t>(std::lrint(v * 32767));
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 2);
      }
    }
  }
  return bytes;
}

size_t frame_bytes(const PcmInputFormat& format) {
  // Bytes per interleaved frame, for example 8 for float stereo.
  return format.channels * (format.sample_type == PcmSampleType::float32 ? 4 : 2);
}

std::vector<int16_t> samples_of(const std::vector<uint8_t>& le_bytes) {
  std::vector<int16_t> samples(le_bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Reads each little-endian pair as one sample: the bytes 0xcc, 0xed give 0xedcc, which is
    // -0x1234.
    samples[i] = static_cast<int16_t>(le_bytes[2 * i] | (le_bytes[2 * i + 1] << 8));
  }
  return samples;
}

// Feeds `input` through a fresh converter in buffers of `buffer_frames` and
// concatenates what comes out.
std::vector<uint8_t> convert_in_buffers(const PcmInputFormat& format, const std::vector<uint8_t>& input,
                                        uint32_t buffer_frames) {
  auto converter = PcmConverter::create(format);
  EXPECT_TRUE(converter.has_value());
  if (!converter) return {};
  const size_t step = frame_bytes(format);
  // Any trailing partial frame is dropped.
  const size_t total_frames = input.size() / step;
  std::vector<uint8_t> all, out;
  for (size_t f = 0; f < total_frames; f += buffer_frames) {
    // The last buffer may be short. 96000 frames in buffers of 441 make 217 full buffers and a
    // last one of 303 frames.
    const auto n = static_cast<uint32_t>(std::min<size_t>(buffer_frames, total_frames - f));
    EXPECT_TRUE(converter->convert(input.data() + f * step, n, out));
    // Each call's output may not exceed its input at the output rate plus 16 samples. For 512
    // frames at 48 kHz that limit is about 170.7 + 16.
    EXPECT_LE(out.size() / 2, size_t{n} * PcmConverter::kOutputSampleRate / format.sample_rate + 16);
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

struct DeviceFormat {
  std::string name;
  PcmInputFormat format;
};

class PcmConverterDevices : public testing::TestWithParam<DeviceFormat> {};

TEST_P(PcmConverterDevices, KeepsLengthPitchAndLoudnessOfASineAcrossBuffers) {
  const PcmInputFormat format = GetParam().format;
  const auto input = sine(format, kSeconds);
  for (uint32_t buffer_frames : {512u, 441u}) {
    SCOPED_TRACE("buffers of " + std::to_string(buffer_frames));
    const auto output = samples_of(convert_in_buffers(format, input, buffer_frames));

    const double expected = kSeconds * PcmConverter::kOutputSampleRate;
    const double one_buffer = static_cast<double>(buffer_frames) * PcmConverter::kOutputSampleRate / format.sample_rate;
    // The length may miss kSeconds at the output rate by up to one buffer's worth of output, about
    // 170.7 samples for 512 frames at 48 kHz.
    EXPECT_NEAR(static_cast<double>(output.size()), expected, one_buffer);

    // Rising zero crossings over the whole output: one per period.
    size_t rising = 0;
    for (size_t i = 1; i < output.size(); ++i) {
      if (output[i - 1] < 0 && output[i] >= 0) ++rising;
    }
    const double seconds_out = static_cast<double>(output.size()) / PcmConverter::kOutputSampleRate;
    // 2% of 440 Hz allows ±8.8 Hz.
    EXPECT_NEAR(rising / seconds_out, kToneHz, kToneHz * 0.02);

    double sum_squares = 0;
    for (int16_t s : output) sum_squares += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum_squares / static_cast<double>(output.size()));
    // A sine's RMS is its amplitude over √2: 0.5 × 32768 / 1.414 ≈ 11585, checked to within 10%.
    const double expected_rms = kToneAmplitude * 32768 / std::sqrt(2.0);
    EXPECT_NEAR(rms, expected_rms, expected_rms * 0.1);
  }
}

// State carried between buffers makes the chunked output the same signal as
// one conversion of everything: a restart at each boundary would show up as
// a click or a gap here.
TEST_P(PcmConverterDevices, BufferBoundariesLeaveNoTrace) {
  const PcmInputFormat format = GetParam().format;
  const auto input = sine(format, 0.5);
  // Passing the byte count as the buffer size makes the min in convert_in_buffers take every frame
  // in one call.
  const auto whole = samples_of(convert_in_buffers(format, input, static_cast<uint32_t>(input.size())));
  const auto chunked = samples_of(convert_in_buffers(format, input, 441));
  const size_t common = std::min(whole.size(), chunked.size());
  // Half a second at 16 kHz is about 8000 samples, so the comparison covers most of the signal.
  ASSERT_GT(common, 7000u);
  int worst = 0;
  for (size_t i = 0; i < common; ++i) worst = std::max(worst, std::abs(whole[i] - chunked[i]));
  EXPECT_LE(worst, 1);
}

TEST_P(PcmConverterDevices, ZeroFramesGiveNothing) {
  auto converter = PcmConverter::create(GetParam().format);
  ASSERT_TRUE(converter.has_value());
  std::vector<uint8_t> out = {1, 2, 3};
  // Zero frames succeed even with null data, and out is cleared rather than appended to.
  EXPECT_TRUE(converter->convert(nullptr, 0, out));
  EXPECT_TRUE(out.empty());
  out = {1, 2, 3};
  // A nonzero frame count with null data is refused, and out is still left empty.
  EXPECT_FALSE(converter->convert(nullptr, 16, out));
  EXPECT_TRUE(out.empty());
}

// The prefix is empty, so each test is named by its DeviceFormat name alone.
INSTANTIATE_TEST_SUITE_P(
    , PcmConverterDevices,
    testing::Values(DeviceFormat{"Float48kMono", {48000, 1, PcmSampleType::float32}},
                    DeviceFormat{"Float44k1Stereo", {44100, 2, PcmSampleType::float32}},
                    DeviceFormat{"Int16At16kMono", {16000, 1, PcmSampleType::int16}}),
    [](const testing::TestParamInfo<DeviceFormat>& info) { return info.param.name; });

TEST(PcmConverter, PassesSixteenKilohertzMonoInt16ThroughByteForByte) {
  const PcmInputFormat format{16000, 1, PcmSampleType::int16};
  const std::vector<int16_t> in = {0, 1, -1, 32767, -32768, 0x1234, -0x1234};
  auto converter = PcmConverter::create(format);
  ASSERT_TRUE(converter.has_value());
  std::vector<uint8_t> out;
  ASSERT_TRUE(converter->convert(in.data(), static_cast<uint32_t>(in.size()), out));
  // Each input sample appears as its two little-endian bytes, with 32767 as ff 7f and -0x1234 as
  // cc ed.
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0x00, 0xff, 0xff, 0xff, 0x7f,
                                         0x00, 0x80, 0x34, 0x12, 0xcc, 0xed};
  EXPECT_EQ(out, expected);

  const auto input = sine(format, 1);
  // Buffers of 441 frames still reproduce the whole 1-second input unchanged.
  EXPECT_EQ(convert_in_buffers(format, input, 441), input);
}

// At 16 kHz no resampler stands between the down-mix and the output, so
// the sample conversion itself shows exactly.
TEST(PcmConverter, MixesDownAndScalesSamplesExactly) {
  struct Case {
    std::string name;
    PcmSampleType type;
    uint32_t channels;
    std::vector<float> float_in;
    std::vector<int16_t> int_in;
    std::vector<int16_t> expected;
  };
  // Floats scale by 32767 and clip to ±1 first: 0.25 × 32767 = 8191.75 rounds to 8192. In the
  // stereo float case, 3.0 clips to 1 and averages with 0 to 16383.5, which rounds to 16384. The
  // int16 case (30 + 60 + 90) / 3 gives 60.
  const std::vector<Case> cases = {
      {"float full scale and beyond is clipped", PcmSampleType::float32, 1,
       {1.0f, -1.0f, 2.0f, -7.5f, 0.0f}, {}, {32767, -32767, 32767, -32767, 0}},
      {"float is rounded", PcmSampleType::float32, 1,
       {0.25f, -0.25f, 1.0f / 32767}, {}, {8192, -8192, 1}},
      {"float channels are averaged after clipping", PcmSampleType::float32, 2,
       {0.5f, -0.5f, 3.0f, 0.0f, 1.0f, 1.0f}, {}, {0, 16384, 32767}},
      {"int16 channels are averaged", PcmSampleType::int16, 2,
       {}, {1000, 3000, -32768, -32768, 32767, 32767, 100, -100}, {2000, -32768, 32767, 0}},
      {"int16 of three channels", PcmSampleType::int16, 3,
       {}, {30, 60, 90, -3, -3, -3}, {60, -3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converter = PcmConverter::create({16000, c.channels, c.type});
    ASSERT_TRUE(converter.has_value());
    const void* data = c.type == PcmSampleType::float32 ? static_cast<const void*>(c.float_in.data())
                                                         : static_cast<const void*>(c.int_in.data());
    const size_t count = c.type == PcmSampleType::float32 ? c.float_in.size() : c.int_in.size();
    std::vector<uint8_t> out;
    // The frame count is the sample count over the channels, for example 6 / 2 = 3 frames.
    ASSERT_TRUE(converter->convert(data, static_cast<uint32_t>(count / c.channels), out));
    EXPECT_EQ(samples_of(out), c.expected);
  }
}

TEST(PcmConverter, RefusesFormatsItCannotConvert) {
  EXPECT_FALSE(PcmConverter::create({0, 1, PcmSampleType::float32}).has_value());
  EXPECT_FALSE(PcmConverter::create({48000, 0, PcmSampleType::float32}).has_value());
  EXPECT_FALSE(PcmConverter::create({48000, 1, static_cast<PcmSampleType>(7)}).has_value());
  // Six channels at 8 kHz are accepted, so neither a low rate nor a high channel count is refused
  // as such.
  EXPECT_TRUE(PcmConverter::create({8000, 6, PcmSampleType::int16}).has_value());
}

TEST(PcmConverter, AMovedConverterKeepsConverting) {
  auto made = PcmConverter::create({48000, 1, PcmSampleType::float32});
  ASSERT_TRUE(made.has_value());
  PcmConverter converter = std::move(*made);
  const std::vector<float> silence(480, 0.0f);
  std::vector<uint8_t> out;
  size_t total = 0;
  // Ten buffers of 480 frames at 48 kHz make 0.1 s, which is 1600 samples at 16 kHz. The bounds
  // allow the total to fall up to 200 short of that.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(converter.convert(silence.data(), 480, out));
    total += out.size() / 2;
  }
  EXPECT_GT(total, 1400u);
  EXPECT_LE(total, 1600u);
}

}  // namespace
