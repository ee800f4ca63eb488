/*
 * Records microphone audio as PCM into a buffer capped at kMaxBytes until the speaker falls silent
 * after speaking, the buffer fills, the deadline passes or a stop is requested. start resets the
 * shared state and starts the engine, whose audio thread feeds on_chunk; a waiter blocks in
 * wait_for_end and then collects the audio with take_pcm. `engine_mutex_` serialises start and
 * stop, while `mutex_` and `changed_` guard the buffer and flags shared with the audio thread.
 */
#include "features/commands/voice_command_capture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "features/shared/pcm_capture.h"
#include "features/shared/pcm_level.h"
#include "os/microphone.h"
#include "os/system_log.h"

namespace features::select_command {

namespace vtt = zunt::mac::vtt_detail;

VoiceCommandCapture::~VoiceCommandCapture() { stop(); }

bool VoiceCommandCapture::start(LevelSink on_level) {
  std::lock_guard<std::mutex> engine_guard(engine_mutex_);
  const os::microphone::Authorization status = os::microphone::authorization_status();
  // No engine is created without microphone permission.
  if (status != os::microphone::Authorization::authorized) {
    os::system_log("[SelectCommand] microphone permission not authorized (status=", static_cast<int>(status), ")");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pcm_.clear();
    // Reserved up front, so that the audio thread's appends never allocate.
    if (pcm_.capacity() < kMaxBytes) pcm_.reserve(kMaxBytes);
    heard_voice_ = false;
    quiet_bytes_ = 0;
    stop_requested_ = false;
    // The deadline counts from here, before the engine starts.
    deadline_ = std::chrono::steady_clock::now() + kMaxDuration;
  }
  auto engine = std::make_unique<os::AudioEngine>();
  std::optional<os::PcmConverter> converter = vtt::converter_for_input(*engine);
  if (!converter) {
    os::system_log("[SelectCommand] no microphone input to convert");
    return false;
  }
  engine_ = std::move(engine);
  converter_ = std::move(converter);
  on_level_ = std::move(on_level);
  std::string error;
  // The callback holds `this`; stop, also run by the destructor, removes the tap before the object
  // goes away.
  const bool started = vtt::start_pcm_capture(*engine_, *converter_, [this](std::vector<std::uint8_t>& chunk) {
    on_chunk(chunk, vtt::compute_audio_level_from_pcm16(chunk));
  }, error);
  if (!started) {
    os::system_log("[SelectCommand] engine start failed: ", os::escape_for_log(error));
    engine_.reset();
    converter_.reset();
    on_level_ = nullptr;
    return false;
  }
  os::system_log("[SelectCommand] audio capture engine started");
  return true;
}

void VoiceCommandCapture::on_chunk(const std::vector<std::uint8_t>& chunk, float level) {
  // The level sink runs on the audio thread, outside `mutex_`.
  if (on_level_) on_level_(level);
  bool ended = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Room is zero once the buffer is full. With 100 bytes left and a 320-byte chunk, only 100
    // bytes are kept and the rest is dropped.
    const std::size_t room = kMaxBytes - std::min(pcm_.size(), kMaxBytes);
    pcm_.insert(pcm_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
    if (level > kVoiceLevel) {
      heard_voice_ = true;
      quiet_bytes_ = 0;
    } else {
      // The whole chunk counts as quiet even when truncated; any chunk above kVoiceLevel resets
      // the count.
      quiet_bytes_ += chunk.size();
    }
    ended = pcm_.size() >= kMaxBytes || silence_reached();
  }
  if (ended) changed_.notify_all();
}

bool VoiceCommandCapture::silence_reached() const {
  // Quiet only counts after voice was heard, so leading silence never ends a capture.
  return !pcm_.empty() && heard_voice_ && quiet_bytes_ >= kSilenceBytes;
}

void VoiceCommandCapture::request_stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
}

VoiceCommandCapture::Ending VoiceCommandCapture::wait_for_end() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wakeups; a timeout at the deadline also returns here.
  changed_.wait_until(lock, deadline_,
                      [this] { return stop_requested_ || silence_reached() || pcm_.size() >= kMaxBytes; });
  // 32 bytes of audio to the millisecond.
  const auto silence_ms = static_cast<std::int64_t>(quiet_bytes_ / 32);
  // Checked first, so a full buffer or a passed deadline reports max_length even when a stop was
  // also requested.
  if (pcm_.size() >= kMaxBytes || std::chrono::steady_clock::now() >= deadline_) {
    return {End::max_length, silence_ms};
  }
  if (silence_reached()) return {End::silence, silence_ms};
  return {End::stop_requested, silence_ms};
}

void VoiceCommandCapture::stop() {
  std::lock_guard<std::mutex> engine_guard(engine_mutex_);
  if (engine_) {
    // The tap on bus 0 comes off before the engine stops, so no more chunks arrive.
    engine_->remove_input_tap(0);
    engine_->stop();
    engine_.reset();
  }
  converter_.reset();
  on_level_ = nullptr;
}

std::vector<std::uint8_t> VoiceCommandCapture::take_pcm() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The buffer is handed over whole and replaced by an empty one, which drops the reserved
  // capacity; the next start reserves it again.
  return std::exchange(pcm_, {});
}

}  // namespace features::select_command
