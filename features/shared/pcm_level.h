#pragma once
// The input level the overlay shows while recording, from one chunk of
// captured audio.

#include <cstdint>
#include <vector>

namespace zunt::mac::vtt_detail {

// The level of 16-bit signed little-endian PCM, in 0.0-1.0: three times the
// chunk's RMS (full scale = 1), so that ordinary speech moves the meter well
// before it clips; a chunk at a third of full scale or louder reads 1.0.
// A trailing odd byte is ignored; fewer than two bytes read 0.0.
float compute_audio_level_from_pcm16(const std::vector<std::uint8_t>& pcm);

}  // namespace zunt::mac::vtt_detail
