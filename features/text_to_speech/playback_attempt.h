#pragma once
// Playing one job: output-queue attempts on the default output device, one
// after another while the device changes (at most two restarts), watched by
// a monitor that notices the end, a cancel, a stop and a device change.

#include <atomic>
#include <cstdint>

#include "features/text_to_speech/playback_worker.h"

namespace zunt::mac::tts_playback {

// The worker's side of a job being played, shared with other threads.
struct PlaybackControl {
  std::atomic<bool> cancel_current{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> device_changed{false};  // set by the default-device listener
  std::atomic<uint32_t> current_device{0};  // last known default output device; 0 for none
};

// Returns once the job is over: played out, failed (told through its ring
// buffer's error signal) or cancelled. Does not call on_complete.
void play_job(const PlaybackJob& job, PlaybackControl& control);

}  // namespace zunt::mac::tts_playback
