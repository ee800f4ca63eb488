#pragma once
// The outcome of one streaming speech run, shared by the job thread that
// waits for it, the synthesis stream thread and the playback thread that
// decide it, and `cancel`, which wakes the waiter.
//
// The outcome is written once (the first `finish` wins) and the usage
// report goes out at most once (`report_sent`). Success needs both the
// stream's end and the playback's end: whichever comes second finishes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "features/text_to_speech/text_to_speech_feature.h"

namespace zunt::mac {

struct TextToSpeechFeature::StreamingRunState {
  using Clock = std::chrono::steady_clock;

  std::mutex mutex;  // guards success, cancelled, error
  std::condition_variable condition;
  std::atomic<bool> done{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> report_sent{false};
  std::atomic<bool> stream_completed{false};
  std::atomic<bool> playback_completed{false};
  std::atomic<bool> text_sent{false};
  std::atomic<bool> first_audio_seen{false};
  std::atomic<uint64_t> samples_received{0};
  std::atomic<int32_t> latency_ms{0};
  std::atomic<int32_t> audio_duration_ms{0};
  bool success = false;
  bool cancelled = false;
  std::string error;
  const Clock::time_point start_time = Clock::now();
  Clock::time_point first_audio_time;  // the stream thread's alone

  void finish(bool succeeded, bool was_cancelled, const std::string& error_text) {
    if (finished.exchange(true)) return;
    {
      std::lock_guard<std::mutex> guard(mutex);
      success = succeeded;
      cancelled = was_cancelled;
      error = error_text;
      done.store(true);
    }
    condition.notify_all();
  }

  // Wakes the waiting job so that it sees a cancel flag set just now.
  void wake() {
    { std::lock_guard<std::mutex> guard(mutex); }
    condition.notify_all();
  }

  int32_t elapsed_ms() const {
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_time).count());
  }
};

}  // namespace zunt::mac
