#pragma once
// How captured audio is laid out: frames per second, channels interleaved
// within a frame, and the type of one sample.

#include <cstdint>

namespace os {

enum class PcmSampleType {
  float32,  // native-endian float, full scale [-1, 1]
  int16,    // native-endian signed 16-bit
};

struct AudioFormat {
  double sample_rate = 0;  // frames per second; 0 for no usable format
  uint32_t channels = 0;
  PcmSampleType sample_type = PcmSampleType::float32;

  bool valid() const { return sample_rate > 0 && channels > 0; }
  uint32_t bytes_per_sample() const { return sample_type == PcmSampleType::float32 ? 4 : 2; }
  uint32_t bytes_per_frame() const { return channels * bytes_per_sample(); }
  bool operator==(const AudioFormat& other) const {
    return sample_rate == other.sample_rate && channels == other.channels && sample_type == other.sample_type;
  }
  bool operator!=(const AudioFormat& other) const { return !(*this == other); }
};

}  // namespace os
