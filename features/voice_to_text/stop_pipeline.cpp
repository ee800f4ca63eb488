// Ending a dictation.
//
// Nothing is transcribed yet: a stop ends the capture, keeps the recording
// as a WAV file, and keeps the session (its socket open and watched by the
// idle monitor) for the next recording unless it must reconnect.

#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/system_log.h"

namespace zunt::mac {

bool VoiceToTextFeature::stop_internal() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (!recording_.exchange(false)) return false;
  stop_requested_ = true;
  stop_completed_ = false;
  emit_recording_state("processing");
  stop_metering();
  stop_auto_commit_timer();
  stop_capture_engine();
  flush_recording_to_wav();

  if (session_needs_reconnect_.load()) {
    close_streaming_session();
    session_language_.clear();
    session_last_used_ = {};
    session_needs_reconnect_ = false;
  } else {
    stop_receive_loop(false);
    VoiceToTextStreamingState* state = nullptr;
    {
      std::lock_guard<std::mutex> guard(streaming_mutex_);
      state = streaming_state_.get();
    }
    if (state != nullptr) {
      // The next recording starts with empty buffers.
      state->io_queue.sync([state] {
        state->recorded_pcm.clear();
        state->pre_session_chunks.clear();
        state->pre_session_bytes = 0;
      });
    }
    start_idle_session_monitor();
    session_last_used_ = std::chrono::steady_clock::now();
  }
  emit_recording_state("idle");
  stop_requested_ = false;
  stop_completed_ = true;
  return true;
}

}  // namespace zunt::mac
