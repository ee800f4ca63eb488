#include "os/pcm_converter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace os {

namespace {

// Quality 4 of 10: a little better stop-band than the VoIP preset (3), which
// matters when 48 kHz is folded down to 16 kHz for speech recognition, at a
// cost that stays a small fraction of one core.
constexpr int kResamplerQuality = 4;

// Full scale maps to +-32767, so that +1 and -1 stay symmetric.
constexpr float kInt16Scale = 32767.0f;

// Averages the channels of each frame into `mono`, scaled to the int16 range.
void mix_down(const void* samples, uint32_t frames, const PcmInputFormat& in, std::vector<float>& mono) {
  mono.resize(frames);
  const size_t channels = in.channels;
  if (in.sample_type == PcmSampleType::float32) {
    const auto* s = static_cast<const float*>(samples);
    for (size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += std::clamp(s[f * channels + c], -1.0f, 1.0f);
      mono[f] = sum / static_cast<float>(channels) * kInt16Scale;
    }
  } else {
    const auto* s = static_cast<const int16_t*>(samples);
    for (size_t f = 0; f < frames; ++f) {
      int64_t sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += s[f * channels + c];
      mono[f] = static_cast<float>(sum) / static_cast<float>(channels);
    }
  }
}

void append_int16_le(const float* samples, size_t count, std::vector<uint8_t>& out) {
  out.reserve(out.size() + count * 2);
  for (size_t i = 0; i < count; ++i) {
    // The resampler's filter can overshoot full scale slightly.
    const long v = std::lrint(std::clamp(samples[i], -32768.0f, 32767.0f));
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out.push_back(static_cast<uint8_t>(u & 0xff));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
}

}  // namespace

void PcmConverter::ResamplerDeleter::operator()(void* state) const {
  speex_resampler_destroy(static_cast<SpeexResamplerState*>(state));
}

std::optional<PcmConverter> PcmConverter::create(const PcmInputFormat& input) {
  if (!input.valid()) return std::nullopt;
  if (input.sample_type != PcmSampleType::float32 && input.sample_type != PcmSampleType::int16) {
    return std::nullopt;
  }
  PcmConverter converter(input);
  if (input.sample_rate != kOutputSampleRate) {
    int err = RESAMPLER_ERR_SUCCESS;
    SpeexResamplerState* state =
        speex_resampler_init(1, input.sample_rate, kOutputSampleRate, kResamplerQuality, &err);
    if (state == nullptr || err != RESAMPLER_ERR_SUCCESS) {
      if (state != nullptr) speex_resampler_destroy(state);
      return std::nullopt;
    }
    // Without this the session would start with the filter's delay worth of
    // silence.
    speex_resampler_skip_zeros(state);
    converter.resampler_.reset(state);
  }
  return converter;
}

bool PcmConverter::convert(const void* samples, uint32_t frames, std::vector<uint8_t>& out) {
  out.clear();
  if (frames == 0) return true;
  if (samples == nullptr) return false;

  if (input_.sample_rate == kOutputSampleRate && input_.channels == 1 &&
      input_.sample_type == PcmSampleType::int16) {
    const auto* s = static_cast<const int16_t*>(samples);
    out.reserve(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      const auto u = static_cast<uint16_t>(s[i]);
      out.push_back(static_cast<uint8_t>(u & 0xff));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return true;
  }

  mix_down(samples, frames, input_, mono_);
  if (!resampler_) {
    append_int16_le(mono_.data(), mono_.size(), out);
    return true;
  }

  auto* state = static_cast<SpeexResamplerState*>(resampler_.get());
  // Room for this buffer's share of output plus the fraction of a frame the
  // rate ratio carries over; grown below on the rare call that needs more.
  const uint64_t expected = uint64_t{frames} * kOutputSampleRate / input_.sample_rate;
  resampled_.resize(static_cast<size_t>(expected) + 16);
  size_t consumed = 0;
  size_t produced = 0;
  while (consumed < frames) {
    if (produced == resampled_.size()) resampled_.resize(resampled_.size() + 64);
    spx_uint32_t in_len = static_cast<spx_uint32_t>(frames - consumed);
    spx_uint32_t out_len = static_cast<spx_uint32_t>(resampled_.size() - produced);
    const int err = speex_resampler_process_float(state, 0, mono_.data() + consumed, &in_len,
                                                  resampled_.data() + produced, &out_len);
    if (err != RESAMPLER_ERR_SUCCESS || (in_len == 0 && out_len == 0)) {
      out.clear();
      return false;
    }
    consumed += in_len;
    produced += out_len;
  }
  append_int16_le(resampled_.data(), produced, out);
  return true;
}

}  // namespace os
