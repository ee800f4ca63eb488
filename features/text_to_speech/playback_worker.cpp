#include "features/text_to_speech/playback_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "features/text_to_speech/playback_attempt.h"
#include "os/audio_output_device.h"
#include "os/system_log.h"

namespace zunt::mac::tts_playback {

struct TTSPlaybackWorker::Impl {
  std::mutex lifecycle;  // serialises start and stop
  std::thread worker;
  std::atomic<bool> running{false};

  mutable std::mutex mutex;  // guards `jobs`; see `run` for the cancel flag
  std::condition_variable condition;
  std::deque<PlaybackJob> jobs;
  std::atomic<uint64_t> next_id{1};
  std::atomic<bool> playing{false};
  PlaybackControl control;

  uint64_t listener = 0;  // the worker thread's own

  void run();
  void install_listener();
  void remove_listener();
};

void TTSPlaybackWorker::Impl::install_listener() {
  if (listener != 0) return;
  listener = os::audio_output::add_default_device_listener([this] { control.device_changed.store(true); });
  if (listener != 0) control.current_device.store(os::audio_output::default_device());
}

void TTSPlaybackWorker::Impl::remove_listener() {
  if (listener == 0) return;
  os::audio_output::remove_default_device_listener(listener);
  listener = 0;
}

void TTSPlaybackWorker::Impl::run() {
  install_listener();
  while (!control.stop_requested.load()) {
    PlaybackJob job;
    {
      // No timeout: a submit and a stop both notify under this mutex, and
      // a device change while idle matters only to the next job, which
      // reads the device itself. An idle worker costs no wake-ups.
      std::unique_lock<std::mutex> lock(mutex);
      condition.wait(lock, [this] { return control.stop_requested.load() || !jobs.empty(); });
      if (control.stop_requested.load()) break;
      job = std::move(jobs.front());
      jobs.pop_front();
      // Cleared with the job taken, under the mutex that `cancel_all` sets
      // it under: a cancel either finds the job still waiting or stops it.
      control.cancel_current.store(false);
    }
    // The device a job starts on is the default now, not whatever it was
    // when the worker last looked: a change while idle is no change for
    // this job, and must not restart it once it plays.
    if (listener != 0) {
      control.device_changed.store(false);
      control.current_device.store(os::audio_output::default_device());
    }
    playing.store(true);
    play_job(job, control);
    playing.store(false);
    if (job.on_complete) {
      try {
        job.on_complete();
      } catch (...) {
        os::system_log("[TTSPlaybackWorker] on_complete callback threw exception");
      }
    }
  }
  remove_listener();
}

TTSPlaybackWorker::TTSPlaybackWorker() : impl_(std::make_unique<Impl>()) {}

TTSPlaybackWorker::~TTSPlaybackWorker() { stop(); }

bool TTSPlaybackWorker::start() {
  std::lock_guard<std::mutex> lifecycle(impl_->lifecycle);
  if (impl_->running.load()) return true;
  impl_->control.stop_requested.store(false);
  impl_->running.store(true);
  try {
    Impl* impl = impl_.get();
    impl_->worker = std::thread([impl] { impl->run(); });
  } catch (const std::system_error& error) {
    impl_->running.store(false);
    os::system_log("[TTSPlaybackWorker] Failed to start worker thread: ", error.what());
    return false;
  }
  return true;
}

void TTSPlaybackWorker::stop() {
  std::lock_guard<std::mutex> lifecycle(impl_->lifecycle);
  if (!impl_->running.load()) return;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->control.stop_requested.store(true);
    impl_->control.cancel_current.store(true);
  }
  impl_->condition.notify_all();
  // A callback of the worker's own asking: the thread ends by itself and
  // whoever stops it next, or the destruction, joins it.
  if (impl_->worker.get_id() == std::this_thread::get_id()) return;
  if (impl_->worker.joinable()) impl_->worker.join();
  std::deque<PlaybackJob> left;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    left.swap(impl_->jobs);
  }
  impl_->running.store(false);
}

uint64_t TTSPlaybackWorker::submit_stream(std::shared_ptr<tts_detail::AudioRingBuffer> ring_buffer,
                                          const tts_detail::AudioFormat format, std::function<void()> on_start,
                                          std::function<void()> on_complete) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (!impl_->running.load() || impl_->control.stop_requested.load()) return 0;
    id = impl_->next_id.fetch_add(1);
    impl_->jobs.push_back(PlaybackJob{id, std::move(ring_buffer), format, std::move(on_start), std::move(on_complete)});
  }
  impl_->condition.notify_one();
  return id;
}

void TTSPlaybackWorker::cancel_current() { impl_->control.cancel_current.store(true); }

void TTSPlaybackWorker::cancel_all() {
  // Released outside the lock: a job's callbacks may hold anything.
  std::deque<PlaybackJob> removed;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    removed.swap(impl_->jobs);
    impl_->control.cancel_current.store(true);
  }
}

bool TTSPlaybackWorker::is_playing() const { return impl_->playing.load(); }

bool TTSPlaybackWorker::is_running() const { return impl_->running.load(); }

std::size_t TTSPlaybackWorker::queue_size() const {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->jobs.size();
}

}  // namespace zunt::mac::tts_playback
