/*
 * Backs the program's speech synthesiser with the desktop's speech device, so every synthesiser
 * reads and changes the same speaking state.
 */
#include "os/speech_synthesizer.h"

#include "os/virtual/desktop.h"

namespace os {

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::create_with_default_voice() {
  // Returns nullptr while the script marks speech as unavailable.
  if (!Desktop::instance().speech().available()) return nullptr;
  return std::unique_ptr<SpeechSynthesizer>(new SpeechSynthesizer());
}

bool SpeechSynthesizer::is_speaking() const { return Desktop::instance().speech().speaking(); }

void SpeechSynthesizer::stop_speaking() { Desktop::instance().speech().stop(); }

bool SpeechSynthesizer::start_speaking(const std::string& text) { return Desktop::instance().speech().start(text); }

}  // namespace os
