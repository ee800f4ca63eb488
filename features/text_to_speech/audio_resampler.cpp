/*
 * Wraps one speexdsp resampler state. The constructor checks rates and channels and creates the
 * state; `process` keeps calling speex's interleaved call until every whole input frame has gone
 * in. `flush` pushes zero-valued frames through that same `process` path, and `reset` clears the
 * filter's history. A null state turns every call into a no-op that returns nothing.
 */
#include "features/text_to_speech/audio_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

#include "os/system_log.h"

namespace zunt::mac::tts_detail {

namespace {

constexpr int kQuality = 4;
// With 24 kHz in and 48 kHz out, these 32 silent frames come back as about 64 frames, which carry
// out the filter's delayed tail.
constexpr std::size_t kFlushFrames = 32;

}  // namespace

AudioResampler::AudioResampler(int input_rate, int output_rate, int channels)
    : input_rate_(input_rate), output_rate_(output_rate), channels_(channels) {
  if (input_rate < 1 || output_rate < 1 || channels < 1) {
    os::system_log("[AudioResampler] Invalid parameters: input_rate=", input_rate, ", output_rate=", output_rate,
                   ", channels=", channels);
    // Leaves `state_` null, so `is_valid` is false.
    return;
  }
  int error = 0;
  state_ = speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(input_rate),
                                static_cast<spx_uint32_t>(output_rate), kQuality, &error);
  if (error != 0 || state_ == nullptr) {
    os::system_log("[AudioResampler] Failed to initialize speex resampler, error=", error);
    // An error code reported alongside a non-null state still destroys that state, so `state_` is
    // either usable or null.
    if (state_ != nullptr) speex_resampler_destroy(state_);
    state_ = nullptr;
  }
}

AudioResampler::~AudioResampler() {
  if (state_ != nullptr) speex_resampler_destroy(state_);
}

std::vector<int16_t> AudioResampler::process(const int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0 || state_ == nullptr) return {};
  // Equal rates bypass the filter and copy everything, a trailing partial frame included; the
  // resampled path below drops that partial frame.
  if (input_rate_ == output_rate_) return std::vector<int16_t>(samples, samples + count);
  const auto channels = static_cast<std::size_t>(channels_);
  // Fewer samples than one frame hold no whole frame.
  if (channels > count) return {};
  const std::size_t frames = count / channels;
  // The output estimate is in frames. For example, 480 frames at 24000 to 48000 gives ceil(2 ×
  // 480) + 16 = 976 frames, then times `channels` samples.
  auto capacity = static_cast<std::size_t>(
                            std::ceil(static_cast<double>(output_rate_) / input_rate_ * static_cast<double>(frames))) +
                        16;
  std::vector<int16_t> out(capacity * channels, 0);
  // speexdsp counts in 32 bits and may stop short of the whole input; it is
  // fed until every frame went in, so a chunk is never cut.
  std::size_t consumed = 0;
  std::size_t produced = 0;
  while (consumed < frames) {
    // Once the output is full, it grows by the input still waiting plus 16 frames, so the next
    // call has room.
    if (produced == capacity) {
      capacity += 16 + (frames - consumed);
      out.resize(capacity * channels, 0);
    }
    auto in_frames = static_cast<spx_uint32_t>(std::min<std::size_t>(frames - consumed, UINT32_MAX));
    auto out_frames = static_cast<spx_uint32_t>(std::min<std::size_t>(capacity - produced, UINT32_MAX));
    const int error = speex_resampler_process_interleaved_int(state_, samples + consumed * channels, &in_frames,
                                                              out.data() + produced * channels, &out_frames);
    if (error != 0) {
      os::system_log("[AudioResampler] Resampling failed, error=", error);
      return {};
    }
    // Stops when speex makes no progress either way; otherwise the loop would never end.
    if (in_frames == 0 && out_frames == 0) break;
    consumed += in_frames;
    produced += out_frames;
  }
  // Trims to the frames actually produced.
  out.resize(produced * channels);
  return out;
}

std::vector<int16_t> AudioResampler::flush() {
  if (state_ == nullptr) return {};
  const std::vector<int16_t> silence(kFlushFrames * static_cast<std::size_t>(channels_), 0);
  return process(silence.data(), silence.size());
}

void AudioResampler::reset() {
  if (state_ != nullptr) speex_resampler_reset_mem(state_);
}

}  // namespace zunt::mac::tts_detail
