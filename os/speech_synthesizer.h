#pragma once
// The system's built-in speech synthesiser (default voice), used for local
// playback of notes. Speaking runs asynchronously.

#include <memory>
#include <string>

namespace os {

class SpeechSynthesizer {
 public:
  // nullptr when the speech engine cannot be initialised.
  static std::unique_ptr<SpeechSynthesizer> create_with_default_voice();

  bool is_speaking() const;
  void stop_speaking();
  // False when the engine refuses the text.
  bool start_speaking(const std::string& text);

 private:
  SpeechSynthesizer() = default;
};

}  // namespace os
