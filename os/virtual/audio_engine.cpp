// The audio engine on the virtual desktop's microphone. Starting opens an
// input on the device, which records it; the device plays no audio, so the
// tap is kept but never called.

#include "os/audio_engine.h"

#include "os/virtual/desktop.h"

namespace os {

AudioEngine::AudioEngine() = default;

AudioEngine::~AudioEngine() {
  stop();
  remove_input_tap(0);
}

AudioFormat AudioEngine::input_format(int bus) const {
  if (bus != 0) return {};
  return Desktop::instance().microphone().input_format();
}

bool AudioEngine::install_input_tap(int bus, uint32_t buffer_frames, const AudioFormat& format, AudioTap tap) {
  if (bus != 0 || tap_installed_ || !format.valid()) return false;
  tap_installed_ = true;
  tap_frames_ = buffer_frames;
  tap_format_ = format;
  tap_ = std::move(tap);
  return true;
}

void AudioEngine::remove_input_tap(int bus) {
  if (bus != 0 || !tap_installed_) return;
  tap_installed_ = false;
  tap_frames_ = 0;
  tap_format_ = {};
  tap_ = nullptr;
}

void AudioEngine::prepare() {}

bool AudioEngine::start(std::string* error) {
  if (input_ != 0) return true;
  input_ = Desktop::instance().microphone().open_input(tap_installed_ ? tap_frames_ : 0);
  if (input_ == 0 && error != nullptr) *error = "No audio input device is connected.";
  return input_ != 0;
}

void AudioEngine::stop() {
  if (input_ == 0) return;
  Desktop::instance().microphone().close_input(input_);
  input_ = 0;
}

}  // namespace os
