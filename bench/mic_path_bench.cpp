// The microphone path of a dictation on one core: each 512-frame buffer of
// 48 kHz float audio is converted to 16 kHz PCM on the audio thread, metered
// there, and Base64-encoded for the socket on the session's queue. The
// figure is seconds of audio handled per second of CPU.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "features/shared/pcm_conversion.h"
#include "features/shared/pcm_level.h"
#include "os/base64.h"

namespace {

void BM_MicrophonePath48kFloatMono(benchmark::State& state) {
  constexpr uint32_t kRate = 48000;
  constexpr uint32_t kFrames = 512;
  const os::AudioFormat format{kRate, 1, os::PcmSampleType::float32};
  auto converter = os::PcmConverter::create({kRate, 1, os::PcmSampleType::float32});
  if (!converter) {
    state.SkipWithError("no converter");
    return;
  }
  std::vector<float> tone(kRate);
  for (uint32_t i = 0; i < kRate; ++i) tone[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / kRate);
  std::vector<uint8_t> chunk;
  uint32_t at = 0;
  for (auto _ : state) {
    if (at + kFrames > kRate) at = 0;
    const os::AudioBuffer buffer{tone.data() + at, kFrames, format};
    zunt::mac::vtt_detail::convert_buffer_to_pcm16(buffer, *converter, chunk);
    benchmark::DoNotOptimize(zunt::mac::vtt_detail::compute_audio_level_from_pcm16(chunk));
    const std::string encoded =
        os::base64_encode(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    benchmark::DoNotOptimize(encoded.data());
    at += kFrames;
  }
  state.counters["mic_path_x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MicrophonePath48kFloatMono);

}  // namespace
