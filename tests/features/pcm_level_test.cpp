/*
 * Tests compute_audio_level_from_pcm16, which turns 16-bit little-endian PCM bytes into a level of
 * three times the RMS relative to full scale, clamped to 1. pcm_of builds buffers by repeating a
 * sample pattern, and with_odd_byte appends one byte that is never a whole sample.
 */
#include "features/shared/pcm_level.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using zunt::mac::vtt_detail::compute_audio_level_from_pcm16;

// `count` copies of each sample in turn, as 16-bit little-endian bytes.
std::vector<std::uint8_t> pcm_of(std::initializer_list<std::int16_t> samples, int count = 1600) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    for (std::int16_t sample : samples) {
      // The cast to uint16_t keeps the two's-complement bits, so -3277 splits into the low byte
      // and the high byte that a 16-bit reader puts back together as -3277.
      const auto bits = static_cast<std::uint16_t>(sample);
      bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
  }
  return bytes;
}

std::vector<std::uint8_t> with_odd_byte(std::vector<std::uint8_t> bytes) {
  bytes.push_back(0x7F);  // half a loud sample, if it were read
  return bytes;
}

TEST(PcmLevel, IsThreeTimesTheRmsClampedToOne) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pcm;
    float level;
  };
  // Worked levels: 3277 is about 0.1 of full scale, giving 0.3. 8192 is 0.25 of full scale, giving
  // 0.75. 10923 is just over a third, so it reaches the clamp at 1.0. {0x00, 0x00, 0x7F} is one
  // silent sample plus a dropped odd byte, giving 0.
  const Case cases[] = {
      {"no bytes", {}, 0.0f},
      {"one byte", {0x7F}, 0.0f},
      {"silence", pcm_of({0}), 0.0f},
      {"a tenth of full scale", pcm_of({3277}), 0.3f},
      {"a tenth of full scale, negative", pcm_of({-3277}), 0.3f},
      {"a tenth of full scale, alternating sign", pcm_of({3277, -3277}), 0.3f},
      {"below a third: not clamped", pcm_of({8192}), 0.75f},
      {"a third of full scale", pcm_of({10923}), 1.0f},
      {"full scale square wave", pcm_of({32767, -32768}), 1.0f},
      {"the most negative sample", pcm_of({-32768}), 1.0f},
      {"a trailing odd byte is ignored", with_odd_byte(pcm_of({3277})), 0.3f},
      {"one sample and an odd byte", {0x00, 0x00, 0x7F}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(compute_audio_level_from_pcm16(c.pcm), c.level, 1e-3) << c.name;
}

}  // namespace
