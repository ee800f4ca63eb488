#pragma once
// Converts captured microphone audio to what the dictation service takes:
// 16-bit signed little-endian PCM, mono, 16,000 frames per second.
//
// One converter serves one capture session in one input format. It keeps
// the resampler's filter state from one buffer to the next, so the output
// of consecutive buffers joins without clicks or gaps; a new session wants
// a new converter. Not safe to use from two threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "os/audio_format.h"

namespace os {

// Float samples beyond full scale are clipped.
struct PcmInputFormat {
  uint32_t sample_rate = 0;  // frames per second
  uint32_t channels = 0;     // interleaved within a frame
  PcmSampleType sample_type = PcmSampleType::float32;
  bool valid() const { return sample_rate > 0 && channels > 0; }
};

class PcmConverter {
 public:
  static constexpr uint32_t kOutputSampleRate = 16000;

  // nullopt when `input` is not valid or the resampler cannot be made.
  static std::optional<PcmConverter> create(const PcmInputFormat& input);

  PcmConverter(PcmConverter&&) noexcept = default;
  PcmConverter& operator=(PcmConverter&&) noexcept = default;
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;
  ~PcmConverter() = default;

  const PcmInputFormat& input_format() const { return input_; }

  // Replaces `out` with the converted bytes of `frames` frames at `samples`
  // (interleaved, in the input format): channels averaged, then resampled.
  // About frames x 16000 / sample_rate output frames per call, give or take
  // what the resampler holds back for its filter; 16 kHz mono 16-bit input
  // comes out byte for byte. Zero frames gives true and no bytes; false
  // (and no bytes) for null samples or a resampler failure.
  bool convert(const void* samples, uint32_t frames, std::vector<uint8_t>& out);

 private:
  struct ResamplerDeleter {
    void operator()(void* state) const;
  };

  explicit PcmConverter(const PcmInputFormat& input) : input_(input) {}

  PcmInputFormat input_;
  // Null when the input is at 16 kHz already.
  std::unique_ptr<void, ResamplerDeleter> resampler_;
  // Reused between calls so that a steady capture allocates nothing.
  std::vector<float> mono_;
  std::vector<float> resampled_;
};

}  // namespace os
