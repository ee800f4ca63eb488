// Cancelling speech must silence it quickly: the figure is milliseconds from
// `cancel_all` to the playing job's completion (its output queue disposed
// of), on the virtual sound output at real-time pace.

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "features/text_to_speech/audio_ring_buffer.h"
#include "features/text_to_speech/playback_worker.h"
#include "os/virtual/desktop.h"

namespace {

using zunt::mac::tts_detail::AudioRingBuffer;

void BM_TtsPlaybackCancel(benchmark::State& state) {
  os::Desktop::instance().reset();
  zunt::mac::tts_playback::TTSPlaybackWorker worker;
  if (!worker.start()) {
    state.SkipWithError("no worker");
    return;
  }
  // 2 seconds × 48000 frames × 2 bytes per 16-bit sample gives 192000 bytes, long enough that the
  // job is still playing when the cancel arrives.
  const std::vector<uint8_t> speech(2 * 48000 * 2, 0x40);  // two seconds
  double total_ms = 0;
  for (auto _ : state) {
    auto ring = std::make_shared<AudioRingBuffer>(speech.size());
    ring->enqueue(speech.data(), speech.size(), false);
    // The whole utterance is queued and its end signalled before submission, so the ring already
    // holds all two seconds when the job starts.
    ring->signal_end();
    auto started = std::make_shared<std::promise<void>>();
    auto completed = std::make_shared<std::promise<void>>();
    worker.submit_stream(ring, {}, [started] { started->set_value(); }, [completed] { completed->set_value(); });
    if (started->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      state.SkipWithError("playback did not start");
      return;
    }
    // The future is taken before the clock starts, so the timed span covers only cancel_all and
    // the wait for completion.
    auto done = completed->get_future();
    const auto began = std::chrono::steady_clock::now();
    worker.cancel_all();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      state.SkipWithError("cancel did not complete the job");
      return;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    state.SetIterationTime(took.count());
    total_ms += took.count() * 1000.0;
  }
  // The counter is a mean rather than a median: the summed milliseconds divided by the iteration
  // count, here 20.
  state.counters["tts_playback_cancel_ms"] = total_ms / static_cast<double>(state.iterations());
  worker.stop();
  os::Desktop::instance().reset();
}
BENCHMARK(BM_TtsPlaybackCancel)->UseManualTime()->Iterations(20);

}  // namespace
