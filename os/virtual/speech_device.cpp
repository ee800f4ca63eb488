/*
 * Keeps scripted speech engine state under one mutex. start records the text and marks speaking
 * unless text is refused. stop and finish_speaking both clear speaking, but only stop counts, and
 * only when it interrupts speech.
 */
#include "os/virtual/speech_device.h"

#include "os/speech_synthesizer.h"

namespace os::virtual_desktop {

std::vector<std::string> SpeechDevice::spoken_texts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return spoken_;
}

bool SpeechDevice::speaking() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return speaking_;
}

int SpeechDevice::stop_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stops_;
}

void SpeechDevice::finish_speaking() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Ends speech without counting a stop, as if the speech had run to its end.
  speaking_ = false;
}

void SpeechDevice::set_available(bool available) {
  std::lock_guard<std::mutex> guard(mutex_);
  available_ = available;
}

void SpeechDevice::set_refuses_text(bool refuses) {
  std::lock_guard<std::mutex> guard(mutex_);
  refuses_ = refuses;
}

void SpeechDevice::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  spoken_.clear();
  speaking_ = false;
  available_ = true;
  refuses_ = false;
  stops_ = 0;
}

bool SpeechDevice::available() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return available_;
}

bool SpeechDevice::start(const std::string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A refused text is neither recorded nor starts speech, and availability is not checked here.
  if (refuses_) return false;
  spoken_.push_back(text);
  speaking_ = true;
  return true;
}

void SpeechDevice::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Stopping while silent leaves the count unchanged.
  if (speaking_) ++stops_;
  speaking_ = false;
}

}  // namespace os::virtual_desktop
