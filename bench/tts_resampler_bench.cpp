// Synthesised speech arrives at 24 kHz and is resampled to the 48 kHz of
// playback on the synthesis stream's thread, chunk by chunk as it comes, so
// it must keep far ahead of real time on one core. The figure is seconds of
// 24 kHz mono speech resampled per second of CPU, in 100 ms chunks.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "features/text_to_speech/audio_resampler.h"

namespace {

void BM_TtsResampler24kTo48kMono(benchmark::State& state) {
  constexpr int kRate = 24000;
  constexpr std::size_t kChunk = 2400;
  zunt::mac::tts_detail::AudioResampler resampler(kRate, 48000, 1);
  if (!resampler.is_valid()) {
    state.SkipWithError("no resampler");
    return;
  }
  // A second of tone, walked through chunk by chunk so the filter sees
  // changing input.
  std::vector<int16_t> tone(kRate);
  for (int i = 0; i < kRate; ++i) tone[i] = static_cast<int16_t>(16000 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + kChunk > tone.size()) at = 0;
    auto out = resampler.process(tone.data() + at, kChunk);
    benchmark::DoNotOptimize(out.data());
    at += kChunk;
  }
  state.counters["tts_resampler_x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kChunk / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TtsResampler24kTo48kMono);

}  // namespace
