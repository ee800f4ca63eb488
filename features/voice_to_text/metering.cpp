// The overlay's level meter and recording timer, fed every 100 ms by the
// metering thread while a recording runs.

#include "features/voice_to_text/voice_to_text_feature.h"

namespace zunt::mac {

namespace {

constexpr auto kMeteringInterval = std::chrono::milliseconds(100);

}  // namespace

void VoiceToTextFeature::start_metering() {
  stop_metering();
  metering_active_ = true;
  std::lock_guard<std::mutex> guard(thread_join_mutex_);
  metering_thread_ = std::thread([this] { run_metering(); });
}

void VoiceToTextFeature::stop_metering() {
  {
    // Under the wait's mutex, so that the thread cannot miss the wake-up
    // between its check and its wait.
    std::lock_guard<std::mutex> guard(metering_mutex_);
    metering_active_ = false;
  }
  metering_cv_.notify_all();
  {
    std::lock_guard<std::mutex> guard(thread_join_mutex_);
    if (metering_thread_.joinable()) metering_thread_.join();
  }
  emit_audio_level(0.0f);
  emit_timer_seconds(0);
}

void VoiceToTextFeature::run_metering() {
  while (metering_active_.load()) {
    emit_audio_level(audio_level_.load());
    const int64_t started = recording_started_ms_.load();
    const int seconds = started < 1 ? 0 : static_cast<int>((now_ms() - started) / 1000);
    if (last_timer_seconds_.exchange(seconds) != seconds) emit_timer_seconds(seconds);
    std::unique_lock<std::mutex> lock(metering_mutex_);
    metering_cv_.wait_for(lock, kMeteringInterval, [this] { return !metering_active_.load(); });
  }
}

}  // namespace zunt::mac
