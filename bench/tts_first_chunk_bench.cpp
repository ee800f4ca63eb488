// How soon synthesised speech reaches the output: milliseconds from the
// first chunk of 24 kHz audio the client receives to the first buffer of it
// handed to the output device (the playback job's start), through the
// speech run's path: resampled to 48 kHz, queued in the ring buffer of a
// playback job that was submitted before the stream started and that the
// worker has already taken up, on the virtual sound output at real-time
// pace. Median of 25 utterances.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "features/text_to_speech/audio_resampler.h"
#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/playback_worker.h"
#include "os/virtual/desktop.h"

namespace {

using zunt::mac::tts_detail::AudioResampler;
using zunt::mac::tts_detail::AudioRingBuffer;
using Clock = std::chrono::steady_clock;

void BM_TtsFirstChunkToAudio(benchmark::State& state) {
  os::Desktop::instance().reset();
  zunt::mac::tts_playback::TTSPlaybackWorker worker;
  if (!worker.start()) {
    state.SkipWithError("no worker");
    return;
  }
  // One chunk as the synthesis service sends them: 100 ms at 24 kHz.
  std::vector<int16_t> chunk(2400);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  std::vector<double> figures;
  for (auto _ : state) {
    auto ring = std::make_shared<AudioRingBuffer>(524288);
    AudioResampler resampler(24000, 48000, 1);
    auto started = std::make_shared<std::promise<Clock::time_point>>();
    auto completed = std::make_shared<std::promise<void>>();
    worker.submit_stream(
        ring, {}, [started] { started->set_value(Clock::now()); }, [completed] { completed->set_value(); });
    // The stream's first chunk arrives once the worker waits for it.
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (!worker.is_playing() && Clock::now() < give_up) std::this_thread::yield();
    const Clock::time_point received = Clock::now();
    const std::vector<int16_t> resampled = resampler.process(chunk.data(), chunk.size());
    ring->enqueue(reinterpret_cast<const uint8_t*>(resampled.data()), resampled.size() * 2, false);
    auto first_audio = started->get_future();
    if (first_audio.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      state.SkipWithError("audio did not start");
      return;
    }
    const std::chrono::duration<double, std::milli> took = first_audio.get() - received;
    state.SetIterationTime(took.count() / 1000.0);
    figures.push_back(took.count());
    worker.cancel_all();
    ring->signal_end();
    completed->get_future().wait_for(std::chrono::seconds(10));
  }
  std::sort(figures.begin(), figures.end());
  if (!figures.empty()) state.counters["tts_first_chunk_to_audio_ms_median"] = figures[figures.size() / 2];
  worker.stop();
  os::Desktop::instance().reset();
}
BENCHMARK(BM_TtsFirstChunkToAudio)->UseManualTime()->Iterations(25);

}  // namespace
