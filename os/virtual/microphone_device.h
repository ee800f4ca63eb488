#pragma once
// The virtual desktop's microphone: its permission, the system prompt that
// asks for it, whether an input device is connected, every input the
// program opened on it (an audio engine started and stopped), and the sound
// it hears.
//
// Sound: the script plays a source, and every input with a tap hears all
// of it from its beginning: an engine started while another is listening
// (say a short warm-up) misses none of it. Past its end the room is quiet
// and the device delivers silence; an input that first listens once the
// source has finished playing hears only that. The audio engine's feeder
// threads pull their buffers through the engine's side of this class.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/audio_engine.h"
#include "os/microphone.h"
#include "os/virtual/microphone_source.h"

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

  static constexpr AudioFormat kDefaultFormat{48000.0, 1, PcmSampleType::float32};
  // The device's format, kDefaultFormat unless set. A tap
  // keeps the format it was installed with, so a change reaches the engines
  // that install their tap afterwards.
  void set_format(AudioFormat format);

  // Replaces what plays; each input's next buffer starts at its beginning.
  void play(MicrophoneSource source);
  // True once the whole current source has been delivered to a tap (and
  // the tap has returned); true for an empty source.
  bool finished_playing() const;
  bool wait_until_played(std::chrono::milliseconds timeout) const;

  // real_time: each buffer of N frames is delivered N / rate after the one
  // before, as from a real device. free_running: as fast as the tap
  // returns while the current source has audio left for that input, then
  // real time again (the quiet room), so a test is never flooded.
  enum class Pace { real_time, free_running };
  void set_pace(Pace pace);

  // While set, starting an engine fails with `description` (after the
  // absent device's own failure).
  void set_start_failure(std::optional<std::string> description);
  // Runs on the thread that starts an engine, just before the input opens;
  // empty for none.
  void set_before_open(std::function<void()> hook);

  // Frames handed to taps in all, silence included.
  uint64_t frames_delivered() const;
  bool wait_for_frames_delivered(uint64_t frames, std::chrono::milliseconds timeout) const;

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

  // Everything above back to its default; nothing plays.
  void reset();

  // The program's side (os/microphone.h).
  void request_access(std::function<void(bool)> done);

  // The audio engine's side (os/audio_engine.h): the device's format (not
  // valid without a device), and opening (0, with the reason in `error`,
  // when it fails) and closing an input.
  AudioFormat input_format() const;
  uint64_t open_input(uint32_t tap_buffer_frames, std::string* error);
  void close_input(uint64_t id);
  // Whether the input's next buffer goes out at once rather than in real time.
  bool runs_free(uint64_t id, double sample_rate);
  // What the input hears next: `frames` frames in `format` into `bytes`.
  // Once the tap has had them, `delivered` with the answer counts them.
  struct Capture {
    uint64_t frames = 0;
    uint64_t source = 0;     // which `play` they came from
    bool reaches_end = false;  // the last of that source's frames among them
  };
  Capture capture(uint64_t id, uint32_t frames, const AudioFormat& format, std::vector<unsigned char>& bytes);
  void delivered(const Capture& capture);

 private:
  // Where an input is in the current source.
  struct Listener {
    uint64_t frame = 0;
    double sample_rate = 0;  // of `frame`; 0 before its first buffer
  };

  void deliver(std::vector<std::function<void(bool)>> waiters, bool granted);
  // The input's position at `sample_rate`; mutex_ held.
  uint64_t& position(Listener& listener, double sample_rate);

  mutable std::mutex mutex_;
  microphone::Authorization status_ = microphone::Authorization::authorized;
  std::optional<bool> prompt_answer_;
  std::vector<std::function<void(bool)>> waiting_;
  int prompts_ = 0;
  bool device_present_ = true;
  std::vector<InputSession> inputs_;
  uint64_t next_input_ = 1;
  mutable std::condition_variable inputs_changed_;

  AudioFormat format_ = kDefaultFormat;
  Pace pace_ = Pace::real_time;
  std::optional<std::string> start_failure_;
  std::function<void()> before_open_;
  MicrophoneSource source_;
  uint64_t source_number_ = 0;  // counts `play`
  bool played_ = true;
  std::map<uint64_t, Listener> listeners_;  // open inputs
  uint64_t frames_delivered_ = 0;
  mutable std::condition_variable delivery_changed_;
};

}  // namespace os::virtual_desktop
