#pragma once
// The virtual desktop's sound output: the output devices with the default
// among them, the pace at which a device plays, and a record of everything
// each output queue played.
//
// Devices: "Built-in Output" (id 1) is there and is the default from the
// start; the script adds devices and chooses the default, and the default
// device listeners hear of each change on the platform queue. A default of 0
// means no output device at all: no queue can be made then. A queue keeps
// playing on the device it was made for when the default moves away.
//
// Pace: real_time plays each buffer for as long as its audio lasts, as a
// real device would; free_running plays buffers as fast as the program
// hands them back, for tests that only look at what was played. Free
// running a queue that is refilled with silence (the program waiting for
// audio) plays that silence without end, so such tests end their audio
// before it starts playing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/audio_format.h"

namespace os::virtual_desktop {

class SoundOutput {
 public:
  static constexpr uint32_t kBuiltInOutput = 1;

  // A further device; its id.
  uint32_t add_device(const std::string& name);
  // Makes `device` (a known id, or 0 for none) the default; listeners are
  // told when that changes the default. False for an unknown id.
  bool set_default_device(uint32_t device);
  uint32_t default_device() const;

  enum class Pace { real_time, free_running };
  void set_pace(Pace pace);

  // A platform call that fails while set, as a device that refuses would.
  enum class Step { none, create, allocate, start, enqueue };
  void set_failing_step(Step step);

  // One output queue from its making to its disposal.
  struct Session {
    uint64_t id = 0;
    uint32_t device = 0;
    AudioFormat format;
    bool started = false;
    bool open = true;  // false once disposed
    std::vector<uint8_t> played;  // every buffer played, in order, as enqueued
    uint32_t buffers_played = 0;
    std::chrono::steady_clock::time_point opened_at;
    std::chrono::steady_clock::time_point closed_at;
  };
  // Every queue made, oldest first.
  std::vector<Session> sessions() const;
  std::size_t open_session_count() const;
  // Bytes played by every queue together.
  uint64_t bytes_played() const;
  // Waits until that many queues were made, that many were disposed, or
  // that many bytes were played; false when `timeout` passed first.
  bool wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_closed_sessions(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_bytes_played(uint64_t bytes, std::chrono::milliseconds timeout) const;
  // What one queue played, as a WAV file (16-bit integer or 32-bit float PCM
  // as it was enqueued). False for an unknown session or a failed write.
  bool write_wav(uint64_t session, const std::filesystem::path& path) const;

  // The built-in output alone, as default; real-time pace; no failures; no
  // record. Listeners belong to the program and stay.
  void reset();

  // The queue's side (os/audio_output_queue.h): a session on the default
  // device (0 when there is none or making it fails), its start, what it
  // plays and its end.
  uint64_t open_session(const AudioFormat& format);
  void session_started(uint64_t session);
  void played(uint64_t session, const uint8_t* bytes, uint32_t size);
  void close_session(uint64_t session);
  bool fails(Step step) const;
  bool runs_free() const;

  // The device listeners' side (os/audio_output_device.h).
  uint64_t add_listener(std::function<void()> changed);
  void remove_listener(uint64_t listener);

 private:
  struct Listener {
    std::mutex calling;  // held while it runs; removal takes it to wait that out
    bool removed = false;
    std::function<void()> changed;
  };

  void announce_change();
  Session* find(uint64_t session);  // mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<uint32_t, std::string> devices_{{kBuiltInOutput, "Built-in Output"}};
  uint32_t next_device_ = kBuiltInOutput + 1;
  uint32_t default_ = kBuiltInOutput;
  Pace pace_ = Pace::real_time;
  Step failing_ = Step::none;
  std::vector<Session> sessions_;
  uint64_t next_session_ = 1;
  uint64_t bytes_played_ = 0;

  std::mutex listeners_mutex_;
  std::map<uint64_t, std::shared_ptr<Listener>> listeners_;
  uint64_t next_listener_ = 1;
};

}  // namespace os::virtual_desktop
