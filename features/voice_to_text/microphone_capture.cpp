// The microphone side of a streaming session: creating it with the
// permission check, the capture tap, the I/O steps on the session's queue,
// restarting and stopping the capture of a kept session, and closing it.

#include <algorithm>
#include <chrono>

#include "features/shared/pcm_capture.h"
#include "features/shared/pcm_level.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "features/shared/wav_file.h"
#include "os/microphone.h"
#include "os/semaphore.h"
#include "os/system_log.h"

namespace zunt::mac {

namespace {

// How long the permission request waits for the user's answer; after that, the start is refused as
// not granted.
constexpr auto kPermissionPromptBound = std::chrono::seconds(10);

// denied covers the restricted and denied statuses; not_granted means the user refused or did not
// answer within the bound.
enum class Permission { granted, denied, not_granted };

// Asks when the user has not decided yet, and waits a bounded time for the
// answer.
Permission microphone_permission() {
  using os::microphone::Authorization;
  const Authorization status = os::microphone::authorization_status();
  if (status == Authorization::restricted || status == Authorization::denied) return Permission::denied;
  // Any status other than restricted, denied or not_determined counts as granted, with no prompt.
  if (status != Authorization::not_determined) return Permission::granted;
  struct Answer {
    std::atomic<bool> granted{false};
    os::Semaphore answered{0};
  };
  // Shared: the answer may come after the wait has given up.
  auto answer = std::make_shared<Answer>();
  os::microphone::request_access([answer](bool granted) {
    answer->granted = granted;
    answer->answered.signal();
  });
  // A timeout and a refusal both give not_granted; a grant that arrives late only sets the shared
  // answer, which nothing reads again.
  if (!answer->answered.wait_for(kPermissionPromptBound) || !answer->granted) return Permission::not_granted;
  return Permission::granted;
}

}  // namespace

// Starts the engine with a tap that, while recording_ is set, updates the meter level and moves
// each converted chunk onto the session's I/O queue. capture_running is set only when the start
// succeeds, and restart_capture_engine checks it to avoid installing a second tap.
bool VoiceToTextFeature::install_tap_and_start(VoiceToTextStreamingState& state, std::string& error) {
  // A raw pointer, so the tap and its queued steps do not keep the session alive;
  // release_streaming_state removes the tap and drains the queue before the socket goes.
  VoiceToTextStreamingState* record = &state;
  if (!vtt_detail::start_pcm_capture(*state.engine, *state.converter, [this, record](std::vector<uint8_t>& chunk) {
        // Chunks that arrive after recording_ is cleared are dropped, and are neither metered nor
        // queued.
        if (!recording_.load()) return;
        audio_level_ = vtt_detail::compute_audio_level_from_pcm16(chunk);
        // The tap never waits for the network: the chunk moves to the queue.
        auto shared = std::make_shared<std::vector<uint8_t>>(std::move(chunk));
        record->io_queue.async([this, record, shared] { handle_audio_chunk(record, *shared); });
      }, error)) {
    return false;
  }
  state.capture_running = true;
  return true;
}

// Replaces any current session with a new one that is already capturing; run_connect attaches the
// socket later. It returns false on a denied or missing permission, a missing converter, or a
// failed engine start, and in each case no session is left in place.
bool VoiceToTextFeature::create_streaming_session(bool no_store) {
  close_streaming_session();
  os::system_log("[STT_DIAG] session_create_capture begin no_store=", no_store ? 1 : 0);
  switch (microphone_permission()) {
    case Permission::denied:
      os::system_log("[STT_DIAG] session_create failed reason=mic_permission_denied");
      return false;
    case Permission::not_granted:
      os::system_log("[STT_DIAG] session_create failed reason=mic_permission_not_granted");
      return false;
    case Permission::granted:
      break;
  }

  auto state = std::make_shared<VoiceToTextStreamingState>(no_store);
  state->engine = std::make_unique<os::AudioEngine>();
  state->converter = vtt_detail::converter_for_input(*state->engine);
  // No input device, or one whose format cannot be converted.
  if (!state->converter) return false;

  // The pointer stays valid after the move below, because only the owner of the heap object
  // changes.
  VoiceToTextStreamingState* record = state.get();
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    streaming_state_ = std::move(state);
  }
  std::string error;
  if (!install_tap_and_start(*record, error)) {
    std::shared_ptr<VoiceToTextStreamingState> failed;
    {
      std::lock_guard<std::mutex> guard(streaming_mutex_);
      // The session is taken back out and released, so a failed start leaves streaming_state_
      // empty.
      failed = std::move(streaming_state_);
    }
    vtt_detail::release_streaming_state(failed);
    os::system_log("[STT_DIAG] session_create failed reason=engine_start message=", os::escape_for_log(error));
    return false;
  }
  os::system_log("[STT_DIAG] session_create_capture ok");
  return true;
}

void VoiceToTextFeature::handle_audio_chunk(VoiceToTextStreamingState* state, std::vector<uint8_t>& chunk) {
  // Once the socket is closed, chunks that are still queued are dropped from the recording as
  // well.
  if (state->socket->is_closed()) return;
  // This runs before the empty check. With no_store set, audio is only sent and never kept.
  if (!state->no_store.load()) vtt_detail::append_to_recording(*state, chunk);
  if (chunk.empty()) return;
  send_or_hold_audio(state, chunk);
}

uint64_t VoiceToTextFeature::pre_session_audio_bytes_pending() const {
  std::lock_guard<std::mutex> guard(streaming_mutex_);
  return streaming_state_ ? streaming_state_->pre_session_bytes.load() : 0;
}

bool VoiceToTextFeature::restart_capture_engine() {
  VoiceToTextStreamingState* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    state = streaming_state_.get();
  }
  if (state == nullptr || !state->engine) {
    os::system_log("[STT_DIAG] restart_capture_engine: no engine available");
    return false;
  }
  if (!state->converter) {
    os::system_log("[STT_DIAG] restart_capture_engine: converter unavailable");
    return false;
  }
  // A kept session whose capture is still running needs no new tap.
  if (state->capture_running) return true;
  std::string error;
  if (!install_tap_and_start(*state, error)) {
    os::system_log("[STT_DIAG] restart_capture_engine failed: ", os::escape_for_log(error));
    return false;
  }
  os::system_log("[STT_DIAG] restart_capture_engine ok");
  return true;
}

void VoiceToTextFeature::stop_capture_engine() {
  VoiceToTextStreamingState* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    state = streaming_state_.get();
  }
  // Only capture stops here; the engine, converter and socket stay, so restart_capture_engine can
  // install the tap again on the same session.
  if (state == nullptr || !state->engine || !state->capture_running) return;
  state->engine->remove_input_tap(0);
  state->engine->stop();
  state->capture_running = false;
}

void VoiceToTextFeature::close_streaming_session() {
  stop_auto_commit_timer();
  stop_idle_session_monitor();
  std::shared_ptr<VoiceToTextStreamingState> state;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    state = std::move(streaming_state_);
  }
  if (!state) return;
  close_session(state);
  audio_level_ = 0.0f;
}

void VoiceToTextFeature::close_session(const std::shared_ptr<VoiceToTextStreamingState>& session) {
  if (!session) return;
  end_session_connecting(*session);
  stop_receive_loop(*session, true);
  vtt_detail::release_streaming_state(session);
}

bool VoiceToTextFeature::flush_recording_to_wav() {
  VoiceToTextStreamingState* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    state = streaming_state_.get();
  }
  if (state == nullptr || state->no_store.load()) return false;
  bool written = false;
  // On the queue, after every chunk captured before it.
  state->io_queue.sync([&] {
    // When nothing was recorded, no file is written and the result is false.
    if (state->recorded_pcm.empty()) return;
    written = vtt_detail::write_pcm16_wav_file(recording_path_, state->recorded_pcm, 16000, 1);
  });
  return written;
}

namespace vtt_detail {

void release_streaming_state(const std::shared_ptr<VoiceToTextStreamingState>& state) {
  if (!state) return;
  // The tap goes first, so that nothing is queued after the drain; the
  // drain lets every step already queued finish before the socket goes.
  // The engine is reset only here, by the one holder that closes.
  if (state->engine) {
    state->engine->remove_input_tap(0);
    state->engine->stop();
    state->engine.reset();
  }
  state->capture_running = false;
  state->io_queue.sync([] {});
  // The task, when close returns one, is cancelled with the normal close code.
  if (auto task = state->socket->close()) task->cancel(os::kWebSocketCloseNormal);
}

void append_to_recording(VoiceToTextStreamingState& state, const std::vector<uint8_t>& chunk) {
  auto& recorded = state.recorded_pcm;
  const uint64_t cap = VoiceToTextStreamingState::kMaxRecordedBytes;
  // room is what is left under the cap, and it never goes below zero. For example, with C-100
  // bytes kept, a 300-byte chunk adds its first 100 bytes, and later chunks add none.
  const uint64_t room = cap - std::min<uint64_t>(recorded.size(), cap);
  const auto take = static_cast<std::ptrdiff_t>(std::min<uint64_t>(room, chunk.size()));
  recorded.insert(recorded.end(), chunk.begin(), chunk.begin() + take);
}

void hold_for_socket(VoiceToTextStreamingState& state, const std::vector<uint8_t>& chunk) {
  const uint64_t cap = VoiceToTextStreamingState::kMaxPreSessionBytes;
  const uint64_t held = state.pre_session_bytes.load();
  // Once the cap is reached, whole chunks are dropped; the last chunk held may be cut short so the
  // total meets the cap exactly.
  if (held >= cap || chunk.empty()) return;
  const auto take = static_cast<std::ptrdiff_t>(std::min<uint64_t>(chunk.size(), cap - held));
  state.pre_session_chunks.emplace_back(chunk.begin(), chunk.begin() + take);
  state.pre_session_bytes = held + static_cast<uint64_t>(take);
}

}  // namespace vtt_detail

}  // namespace zunt::mac
