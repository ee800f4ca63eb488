// The audio engine on the virtual desktop's microphone. Starting opens an
// input on the device; while the engine runs with a tap, a feeder thread
// the engine owns stands for the audio thread: it takes the device's next
// buffer, in real time or as fast as the tap returns as the device's pace
// says, and hands it to the tap.

#include "os/audio_engine.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "os/virtual/desktop.h"

namespace os {

struct AudioEngine::State {
  uint64_t input = 0;  // the open input, 0 when not running
  bool tap_installed = false;
  uint32_t tap_frames = 0;
  AudioFormat tap_format;
  AudioTap tap;

  // Runs while the engine runs with a tap. The fields above change only
  // while it does not, so it reads them unlocked.
  std::thread feeder;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;  // guarded by `mutex`

  void start_feeder();
  // Returns once the tap has returned for the last time.
  void stop_feeder();
  void feed();
  // False when asked to stop first.
  bool wait_until(std::chrono::steady_clock::time_point due);
};

void AudioEngine::State::start_feeder() {
  if (feeder.joinable() || input == 0 || !tap_installed) return;
  stopping = false;
  feeder = std::thread([this] { feed(); });
}

void AudioEngine::State::stop_feeder() {
  if (!feeder.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    stopping = true;
  }
  wake.notify_all();
  feeder.join();
}

bool AudioEngine::State::wait_until(std::chrono::steady_clock::time_point due) {
  std::unique_lock<std::mutex> lock(mutex);
  return !wake.wait_until(lock, due, [this] { return stopping; });
}

void AudioEngine::State::feed() {
  auto& microphone = Desktop::instance().microphone();
  const double rate = tap_format.sample_rate;
  std::vector<unsigned char> bytes;
  // Real-time deadlines count frames from `clock_start`, so that rounding
  // never accumulates; running free moves the start up to the present, and
  // real time then resumes from there rather than catching up.
  auto clock_start = std::chrono::steady_clock::now();
  uint64_t frames_since_start = 0;
  for (;;) {
    if (microphone.runs_free(input, rate)) {
      clock_start = std::chrono::steady_clock::now();
      frames_since_start = 0;
      if (!wait_until(clock_start)) return;
    } else {
      frames_since_start += tap_frames;
      const auto due = clock_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(frames_since_start) / rate));
      if (!wait_until(due)) return;
    }
    const auto capture = microphone.capture(input, tap_frames, tap_format, bytes);
    tap(AudioBuffer{bytes.data(), tap_frames, tap_format});
    microphone.delivered(capture);
  }
}

AudioEngine::AudioEngine() : state_(std::make_unique<State>()) {}

AudioEngine::~AudioEngine() {
  stop();
  remove_input_tap(0);
}

AudioFormat AudioEngine::input_format(int bus) const {
  if (bus != 0) return {};
  return Desktop::instance().microphone().input_format();
}

bool AudioEngine::install_input_tap(int bus, uint32_t buffer_frames, const AudioFormat& format, AudioTap tap) {
  if (bus != 0 || state_->tap_installed || buffer_frames == 0 || !tap || !format.valid() ||
      format != input_format(0)) {
    return false;
  }
  state_->tap_installed = true;
  state_->tap_frames = buffer_frames;
  state_->tap_format = format;
  state_->tap = std::move(tap);
  state_->start_feeder();  // a tap on a running engine hears from now on
  return true;
}

void AudioEngine::remove_input_tap(int bus) {
  if (bus != 0 || !state_->tap_installed) return;
  state_->stop_feeder();
  state_->tap_installed = false;
  state_->tap_frames = 0;
  state_->tap_format = {};
  state_->tap = nullptr;
}

void AudioEngine::prepare() {}

bool AudioEngine::is_running() const { return state_->input != 0; }

bool AudioEngine::start(std::string* error) {
  if (state_->input != 0) return true;
  state_->input =
      Desktop::instance().microphone().open_input(state_->tap_installed ? state_->tap_frames : 0, error);
  state_->start_feeder();
  return state_->input != 0;
}

void AudioEngine::stop() {
  if (state_->input == 0) return;
  state_->stop_feeder();
  Desktop::instance().microphone().close_input(state_->input);
  state_->input = 0;
}

}  // namespace os
