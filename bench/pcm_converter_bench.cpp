// Every captured microphone buffer passes through the converter on the audio
// thread, so it must run far faster than real time. The figure is seconds of
// 48 kHz float mono audio converted per second of CPU, in the 512-frame
// buffers the capture tap delivers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "os/pcm_converter.h"

namespace {

void BM_PcmConverter48kFloatMono(benchmark::State& state) {
  constexpr uint32_t kRate = 48000;
  constexpr uint32_t kFrames = 512;
  auto converter = os::PcmConverter::create({kRate, 1, os::PcmSampleType::float32});
  if (!converter) {
    state.SkipWithError("no converter");
    return;
  }
  // A second of tone, walked through buffer by buffer so the filter sees
  // changing input.
  std::vector<float> tone(kRate);
  for (uint32_t i = 0; i < kRate; ++i) tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * i / kRate);
  std::vector<uint8_t> out;
  uint32_t at = 0;
  for (auto _ : state) {
    if (at + kFrames > kRate) at = 0;
    converter->convert(tone.data() + at, kFrames, out);
    benchmark::DoNotOptimize(out.data());
    at += kFrames;
  }
  state.counters["pcm_converter_x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PcmConverter48kFloatMono);

}  // namespace
