/*
 * Computes a meter level from 16-bit PCM as three times the root-mean-square amplitude, clamped to
 * 0-1. Example: a chunk whose samples are all 3277 has an RMS near 0.1 and reads about 0.3; a
 * half-scale chunk at 16384 gives 1.5, clamped to 1.0.
 */
#include "features/shared/pcm_level.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zunt::mac::vtt_detail {

float compute_audio_level_from_pcm16(const std::vector<std::uint8_t>& pcm) {
  const std::size_t samples = pcm.size() / 2;
  if (samples == 0) return 0.0f;
  double sum = 0.0;
  for (std::size_t i = 0; i < samples; ++i) {
    // Little-endian: the low byte comes first and the high byte is shifted up by 8. The int16 cast
    // makes values from 0x8000 up negative, and dividing by 32768 maps -32768 to exactly -1.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i]) |
                                                 static_cast<std::uint16_t>(pcm[2 * i + 1] << 8));
    const double normalized = value / 32768.0;
    sum += normalized * normalized;
  }
  const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples)));
  return std::clamp(3.0f * rms, 0.0f, 1.0f);
}

}  // namespace zunt::mac::vtt_detail
