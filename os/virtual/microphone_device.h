#pragma once
// The virtual desktop's microphone: its permission, the system prompt that
// asks for it, whether an input device is connected, and every input the
// program opened on it (an audio engine started and stopped).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "os/audio_engine.h"
#include "os/microphone.h"

namespace os::virtual_desktop {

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

  // One opening of the input, by an audio engine's start.
  struct InputSession {
    uint64_t id = 0;
    uint32_t tap_buffer_frames = 0;  // 0 when the engine had no tap
    bool open = true;                // false once the engine stopped
    std::chrono::steady_clock::time_point opened_at;
  };
  // Every input opened, oldest first.
  std::vector<InputSession> input_sessions() const;
  std::size_t open_input_count() const;
  // Wait until at least `count` inputs were opened (and, for the second,
  // closed again); false when `timeout` passed first.
  bool wait_for_opened_inputs(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_closed_inputs(std::size_t count, std::chrono::milliseconds timeout) const;

  void reset();
  void request_access(std::function<void(bool)> done);
  // The audio engine's side (os/audio_engine.h): the device's format (not
  // valid without a device), and opening (0 without a device) and closing
  // an input.
  AudioFormat input_format() const;
  uint64_t open_input(uint32_t tap_buffer_frames);
  void close_input(uint64_t id);

 private:
  void deliver(std::vector<std::function<void(bool)>> waiters, bool granted);

  mutable std::mutex mutex_;
  microphone::Authorization status_ = microphone::Authorization::authorized;
  std::optional<bool> prompt_answer_;
  std::vector<std::function<void(bool)>> waiting_;
  int prompts_ = 0;
  bool device_present_ = true;
  std::vector<InputSession> inputs_;
  uint64_t next_input_ = 1;
  mutable std::condition_variable inputs_changed_;
};

}  // namespace os::virtual_desktop
