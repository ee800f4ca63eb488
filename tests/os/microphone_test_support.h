#pragma once
// Shared by the virtual microphone's tests: what a tap heard, measurements
// of a signal, and WAV files built chunk by chunk.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os/audio_engine.h"

namespace ondrix::test {

// What a tap heard, per channel as floats whatever the sample type. The tap
// writes it on the engine's thread without a lock: stop and
// remove_input_tap return only after the tap's last call, so a test reads
// it after one of them.
struct TapRecording {
  std::vector<uint32_t> buffer_frames;
  std::vector<os::AudioFormat> formats;
  std::vector<std::vector<float>> channels;

  os::AudioTap tap() {
    return [this](const os::AudioBuffer& buffer) { record(buffer); };
  }
  const std::vector<float>& mono() const { return channels.at(0); }

  void record(const os::AudioBuffer& buffer) {
    buffer_frames.push_back(buffer.frames);
    formats.push_back(buffer.format);
    channels.resize(buffer.format.channels);
    const auto* bytes = static_cast<const unsigned char*>(buffer.samples);
    for (uint32_t frame = 0; frame < buffer.frames; ++frame) {
      for (uint32_t channel = 0; channel < buffer.format.channels; ++channel) {
        const unsigned char* sample = bytes + frame * buffer.format.bytes_per_frame() +
                                      channel * buffer.format.bytes_per_sample();
        if (buffer.format.sample_type == os::PcmSampleType::float32) {
          float value = 0;
          std::memcpy(&value, sample, sizeof value);
          channels[channel].push_back(value);
        } else {
          int16_t value = 0;
          std::memcpy(&value, sample, sizeof value);
          channels[channel].push_back(static_cast<float>(value) / 32767.0f);
        }
      }
    }
  }
};

inline float peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  float highest = 0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) highest = std::max(highest, std::fabs(samples[i]));
  return highest;
}

// A sine's frequency over [from, to) at `rate`, from its upward zero crossings.
inline double measured_frequency(const std::vector<float>& samples, std::size_t from, std::size_t to, double rate) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < to && i < samples.size(); ++i) crossings += samples[i - 1] < 0 && samples[i] >= 0;
  return crossings * rate / static_cast<double>(to - from);
}

inline std::string le_bytes(uint32_t value, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// One chunk with its padding byte when its length is odd.
inline std::string wav_chunk(const std::string& id, const std::string& body) {
  return id + le_bytes(static_cast<uint32_t>(body.size()), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A plain "fmt " chunk body: format code 1 (integer) or 3 (float).
inline std::string wav_format(uint16_t code, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t block_align = channels * bits / 8;
  return le_bytes(code, 2) + le_bytes(channels, 2) + le_bytes(rate, 4) + le_bytes(rate * block_align, 4) +
         le_bytes(block_align, 2) + le_bytes(bits, 2);
}

inline std::string wav_file(const std::vector<std::string>& chunks) {
  std::string body = "WAVE";
  for (const auto& chunk : chunks) body += chunk;
  return "RIFF" + le_bytes(static_cast<uint32_t>(body.size()), 4) + body;
}

inline std::string int16_samples(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (const int16_t sample : samples) bytes += le_bytes(static_cast<uint16_t>(sample), 2);
  return bytes;
}

inline std::string float_samples(const std::vector<float>& samples) {
  std::string bytes;
  for (const float sample : samples) {
    uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    bytes += le_bytes(bits, 4);
  }
  return bytes;
}

}  // namespace ondrix::test
