#pragma once
// The virtual desktop's built-in speech synthesiser: records what it was
// asked to say; speech lasts until the script finishes it or the program
// stops it.

#include <mutex>
#include <string>
#include <vector>

namespace os::virtual_desktop {

class SpeechDevice {
 public:
  std::vector<std::string> spoken_texts() const;
  bool speaking() const;
  int stop_count() const;
  void finish_speaking();
  // Scripted failures of the engine.
  void set_available(bool available);
  void set_refuses_text(bool refuses);

  void reset();
  bool available() const;
  bool start(const std::string& text);
  void stop();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> spoken_;
  bool speaking_ = false;
  bool available_ = true;
  bool refuses_ = false;
  int stops_ = 0;
};

}  // namespace os::virtual_desktop
