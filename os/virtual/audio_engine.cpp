// The audio engine on the virtual desktop's microphone. Starting opens an
// input on the device, which records it; the device plays no audio, so the
// tap is kept but never called.

#include "os/audio_engine.h"

#include "os/virtual/desktop.h"

namespace os {

struct AudioEngine::State {
  uint64_t input = 0;  // the open input, 0 when not running
  bool tap_installed = false;
  uint32_t tap_frames = 0;
  AudioFormat tap_format;
  AudioTap tap;
};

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
  if (bus != 0 || state_->tap_installed || !format.valid()) return false;
  state_->tap_installed = true;
  state_->tap_frames = buffer_frames;
  state_->tap_format = format;
  state_->tap = std::move(tap);
  return true;
}

void AudioEngine::remove_input_tap(int bus) {
  if (bus != 0 || !state_->tap_installed) return;
  state_->tap_installed = false;
  state_->tap_frames = 0;
  state_->tap_format = {};
  state_->tap = nullptr;
}

void AudioEngine::prepare() {}

bool AudioEngine::is_running() const { return state_->input != 0; }

bool AudioEngine::start(std::string* error) {
  if (state_->input != 0) return true;
  state_->input = Desktop::instance().microphone().open_input(state_->tap_installed ? state_->tap_frames : 0);
  if (state_->input == 0 && error != nullptr) *error = "No audio input device is connected.";
  return state_->input != 0;
}

void AudioEngine::stop() {
  if (state_->input == 0) return;
  Desktop::instance().microphone().close_input(state_->input);
  state_->input = 0;
}

}  // namespace os
