#pragma once
// The virtual desktop's microphone: its permission, the system prompt that
// asks for it, and whether an input device is connected.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "os/microphone.h"

namespace os::desktop {

class MicrophoneDevice {
 public:
  void set_authorization(microphone::Authorization status);
  microphone::Authorization authorization() const;

  // How the system prompt is answered: nullopt leaves it showing until
  // `answer_prompt`; a value answers every prompt at once.
  void set_prompt_answer(std::optional<bool> granted);
  // Answers the prompt showing now (if any): every pending request gets it.
  void answer_prompt(bool granted);
  int prompt_count() const;
  bool prompt_showing() const;

  void set_input_device_present(bool present);
  bool input_device_present() const;

  void reset();
  void request_access(std::function<void(bool)> done);

 private:
  void deliver(std::vector<std::function<void(bool)>> waiters, bool granted);

  mutable std::mutex mutex_;
  microphone::Authorization status_ = microphone::Authorization::authorized;
  std::optional<bool> prompt_answer_;
  std::vector<std::function<void(bool)>> waiting_;
  int prompts_ = 0;
  bool device_present_ = true;
};

}  // namespace os::desktop
