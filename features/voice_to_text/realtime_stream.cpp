// The realtime speech-to-text stream of a session.
//
// No realtime service is connected yet: a session never opens its socket,
// so its audio stays in the pre-session buffer and a connect fails. The
// stream's threads (receive loop, auto-commit timer, idle monitor) are not
// started, and stopping them does nothing.

#include "features/voice_to_text/voice_to_text_feature.h"

namespace zunt::mac {

void VoiceToTextFeature::reset_stream_transcript_state() {
  std::lock_guard<std::mutex> guard(transcript_mutex_);
  committed_segments_.clear();
  partial_transcript_.clear();
  stream_error_ = false;
  stream_error_message_.clear();
  bytes_pending_ = 0;
  commit_in_flight_ = false;
  last_commit_time_ = std::chrono::steady_clock::now();
}

bool VoiceToTextFeature::is_session_socket_connected() { return false; }

bool VoiceToTextFeature::connect_streaming_websocket(const std::string& /*token*/, const std::string& /*language*/) {
  return false;
}

void VoiceToTextFeature::start_receive_loop() {}
void VoiceToTextFeature::stop_receive_loop(bool /*cancel_task*/) {}
void VoiceToTextFeature::start_auto_commit_timer() {}
void VoiceToTextFeature::stop_auto_commit_timer() {}
void VoiceToTextFeature::start_idle_session_monitor() {}
void VoiceToTextFeature::stop_idle_session_monitor() {}

}  // namespace zunt::mac
