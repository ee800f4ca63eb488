/*
 * Collects what a synthesis stream hands its two callbacks, so a test thread can block until
 * samples or the outcome arrive and then read them. Both callbacks and every reader share one
 * mutex. Each callback notifies the condition variable, so the wait helpers re-check their
 * predicates. The recorder also keeps the thread that delivered the outcome and whether audio came
 * after it, for the threading and cancellation tests.
 */
#pragma once
// What a synthesis stream hands its callbacks, kept for a test to wait on
// and read: the samples in arrival order and the one outcome.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/text_to_speech/synthesis_stream_client.h"

namespace ondrix::test {

class SynthesisRecorder {
 public:
  zunt::mac::tts_detail::GoogleTtsGrpcClient::AudioCallback audio() {
    // The lambda holds this, so the recorder must outlive every call the stream makes to it.
    return [this](const int16_t* samples, std::size_t count) {
      std::lock_guard<std::mutex> guard(mutex_);
      samples_.insert(samples_.end(), samples, samples + count);
      ++chunks_;
      // Set once an outcome has been delivered, so a test can catch audio that arrives after the
      // stream reported its end.
      if (completions_ > 0) audio_after_completion_ = true;
      changed_.notify_all();
    };
  }
  zunt::mac::tts_detail::GoogleTtsGrpcClient::CompletionCallback completion() {
    return [this](bool success, const std::string& message) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++completions_;
      success_ = success;
      message_ = message;
      completion_thread_ = std::this_thread::get_id();
      changed_.notify_all();
    };
  }

  bool wait_done(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return completions_ > 0; });
  }
  bool wait_samples(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting also stops on an outcome, so a stream that ends short returns at once instead of at
    // the timeout. The second size check then turns that early return into false.
    return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count || completions_ > 0; }) &&
           samples_.size() >= count;
  }

  // The samples as the little-endian bytes they came as.
  std::string pcm() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::string(reinterpret_cast<const char*>(samples_.data()), samples_.size() * 2);
  }
  std::size_t sample_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_.size();
  }
  int completions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return completions_;
  }
  bool success() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return success_;
  }
  std::string message() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return message_;
  }
  std::thread::id completion_thread() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return completion_thread_;
  }
  bool audio_after_completion() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return audio_after_completion_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> samples_;
  int chunks_ = 0;
  int completions_ = 0;
  bool success_ = false;
  bool audio_after_completion_ = false;
  std::string message_;
  std::thread::id completion_thread_;
};

}  // namespace ondrix::test
