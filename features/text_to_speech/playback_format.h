#pragma once
// The layout of the PCM in a playback job's ring buffer. The program always
// plays 48000 Hz, one channel, 16 bits; the worker can play only one
// channel of 16 bits, at any rate.

#include <cstdint>

namespace zunt::mac::tts_detail {

struct AudioFormat {
  int32_t sample_rate = 48000;
  uint16_t channels = 1;
  uint16_t bits_per_sample = 16;
};

}  // namespace zunt::mac::tts_detail
