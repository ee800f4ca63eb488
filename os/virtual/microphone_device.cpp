/*
 * Simulates the microphone under one mutex: its permission and prompt, the inputs audio engines
 * open, and the frames each input hears from the playing source. A request for access is answered
 * from the current status, or it waits behind a single prompt. Answers reach their callbacks
 * later, through the desktop's platform queue. An engine's feeder thread calls open_input, then
 * runs_free and capture for each buffer, delivered once its tap has returned, and finally
 * close_input. Each input keeps its own Listener position, and two condition variables wake script
 * threads that wait on inputs or on delivery.
 */
#include "os/virtual/microphone_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "os/virtual/desktop.h"

namespace os::virtual_desktop {

using microphone::Authorization;

namespace {

// Every channel carries the same mono signal.
void encode(const std::vector<float>& mono, const AudioFormat& format, std::vector<unsigned char>& bytes) {
  // The loop writes channels times 4 (float32) or 2 (int16) bytes per sample, and bytes_per_frame
  // must equal that for the buffer to be filled exactly.
  bytes.resize(mono.size() * format.bytes_per_frame());
  unsigned char* out = bytes.data();
  for (const float sample : mono) {
    for (uint32_t channel = 0; channel < format.channels; ++channel) {
      if (format.sample_type == PcmSampleType::float32) {
        std::memcpy(out, &sample, sizeof sample);
        out += sizeof sample;
      } else {
        // The sample is scaled by 32767, rounded and clamped. So 1.0 gives 32767, -1.0 gives
        // -32767, and an overdriven 1.5 stops at 32767 instead of wrapping round.
        const auto value = static_cast<int16_t>(std::clamp(std::lrint(sample * 32767.0f), -32768L, 32767L));
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
      }
    }
  }
}

}  // namespace

void MicrophoneDevice::set_authorization(Authorization status) {
  std::lock_guard<std::mutex> guard(mutex_);
  status_ = status;
}

Authorization MicrophoneDevice::authorization() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return status_;
}

void MicrophoneDevice::set_prompt_answer(std::optional<bool> granted) {
  std::lock_guard<std::mutex> guard(mutex_);
  prompt_answer_ = granted;
}

void MicrophoneDevice::answer_prompt(bool granted) {
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // With no request waiting, no prompt is showing, and the status is left as it was.
    if (waiting_.empty()) return;
    // Moving the callbacks out closes the prompt. A request made after this finds status_ set and
    // is answered at once, without starting a new wait.
    waiters.swap(waiting_);
    status_ = granted ? Authorization::authorized : Authorization::denied;
  }
  deliver(std::move(waiters), granted);
}

int MicrophoneDevice::prompt_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return prompts_;
}

bool MicrophoneDevice::prompt_showing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !waiting_.empty();
}

void MicrophoneDevice::set_input_device_present(bool present) {
  std::lock_guard<std::mutex> guard(mutex_);
  device_present_ = present;
}

bool MicrophoneDevice::input_device_present() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return device_present_;
}

// Pending request callbacks are dropped without an answer. source_number_ still advances, so a
// Capture taken before the reset can no longer mark the new source played. Clearing listeners_
// makes old inputs hear silence. next_input_ is kept, so input ids stay unique across resets.
void MicrophoneDevice::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  status_ = Authorization::authorized;
  prompt_answer_.reset();
  waiting_.clear();
  prompts_ = 0;
  device_present_ = true;
  inputs_.clear();
  format_ = kDefaultFormat;
  pace_ = Pace::real_time;
  start_failure_.reset();
  before_open_ = nullptr;
  source_ = MicrophoneSource();
  ++source_number_;
  played_ = true;
  listeners_.clear();
  frames_delivered_ = 0;
}

void MicrophoneDevice::set_format(AudioFormat format) {
  std::lock_guard<std::mutex> guard(mutex_);
  format_ = format;
}

void MicrophoneDevice::play(MicrophoneSource source) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    source_ = std::move(source);
    ++source_number_;
    // A source with no frames at the current rate counts as played at once, so wait_until_played
    // returns true immediately.
    played_ = source_.frames_at(format_.sample_rate) == 0;
    // Each open input restarts at frame 0 of the new source. Its sample_rate is kept, so position
    // does not move it to the end as it would for a fresh listener.
    for (auto& [id, listener] : listeners_) listener.frame = 0;
  }
  // Wakes wait_until_played, which matters when the new source is empty and played_ became true
  // here.
  delivery_changed_.notify_all();
}

bool MicrophoneDevice::finished_playing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return played_;
}

bool MicrophoneDevice::wait_until_played(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return delivery_changed_.wait_for(lock, timeout, [&] { return played_; });
}

void MicrophoneDevice::set_pace(Pace pace) {
  std::lock_guard<std::mutex> guard(mutex_);
  pace_ = pace;
}

void MicrophoneDevice::set_start_failure(std::optional<std::string> description) {
  std::lock_guard<std::mutex> guard(mutex_);
  start_failure_ = std::move(description);
}

void MicrophoneDevice::set_before_open(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  before_open_ = std::move(hook);
}

uint64_t MicrophoneDevice::frames_delivered() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return frames_delivered_;
}

bool MicrophoneDevice::wait_for_frames_delivered(uint64_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return delivery_changed_.wait_for(lock, timeout, [&] { return frames_delivered_ >= frames; });
}

std::vector<MicrophoneDevice::InputSession> MicrophoneDevice::input_sessions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return inputs_;
}

std::size_t MicrophoneDevice::open_input_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::size_t open = 0;
  for (const auto& input : inputs_) open += input.open ? 1 : 0;
  return open;
}

bool MicrophoneDevice::wait_for_opened_inputs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return inputs_changed_.wait_for(lock, timeout, [&] { return inputs_.size() >= count; });
}

bool MicrophoneDevice::wait_for_closed_inputs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return inputs_changed_.wait_for(lock, timeout, [&] {
    std::size_t closed = 0;
    for (const auto& input : inputs_) closed += input.open ? 0 : 1;
    return closed >= count;
  });
}

AudioFormat MicrophoneDevice::input_format() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!device_present_) return {};
  return format_;
}

uint64_t MicrophoneDevice::open_input(uint32_t tap_buffer_frames, std::string* error) {
  std::function<void()> before_open;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    before_open = before_open_;
  }
  // Unlocked: the hook may script the device itself.
  if (before_open) before_open();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    std::optional<std::string> failure = start_failure_;
    // A missing device replaces any scripted failure message, so its reason is the one reported.
    if (!device_present_) failure = "No audio input device is connected.";
    if (failure) {
      if (error != nullptr) *error = *failure;
      // 0 means failure; ids start at 1, so no real input ever gets 0.
      return 0;
    }
    id = next_input_++;
    inputs_.push_back({id, tap_buffer_frames, true, std::chrono::steady_clock::now()});
    // The new listener's sample_rate is 0, so its first position call decides where in the source
    // it starts.
    listeners_[id] = Listener{};
  }
  inputs_changed_.notify_all();
  return id;
}

void MicrophoneDevice::close_input(uint64_t id) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& input : inputs_) {
      // A closed session stays in inputs_ with open false, so input_sessions and
      // wait_for_closed_inputs still see it.
      if (input.id == id) input.open = false;
    }
    listeners_.erase(id);
  }
  inputs_changed_.notify_all();
}

// On the first buffer the listener starts at 0 if the source is still playing, or at its end
// (silence) if it has finished. When the rate changes, the frame is rescaled: frame 48000 at 48
// kHz becomes 44100 at 44.1 kHz.
uint64_t& MicrophoneDevice::position(Listener& listener, double sample_rate) {
  if (listener.sample_rate == 0) {
    listener.frame = played_ ? source_.frames_at(sample_rate) : 0;
  } else if (listener.sample_rate != sample_rate) {
    listener.frame = static_cast<uint64_t>(
        std::llround(static_cast<double>(listener.frame) * sample_rate / listener.sample_rate));
  }
  listener.sample_rate = sample_rate;
  return listener.frame;
}

bool MicrophoneDevice::runs_free(uint64_t id, double sample_rate) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = listeners_.find(id);
  // Real-time pace, or an input that a reset forgot, always gets paced buffers.
  if (pace_ != Pace::free_running || it == listeners_.end()) return false;
  // Runs free only while frames of the source remain for this input. Past the end it returns
  // false, so the quiet room comes in real time.
  return position(it->second, sample_rate) < source_.frames_at(sample_rate);
}

MicrophoneDevice::Capture MicrophoneDevice::capture(uint64_t id, uint32_t frames, const AudioFormat& format,
                                                    std::vector<unsigned char>& bytes) {
  // Zero-filled, so an input that a reset forgot still gets silence, with a Capture whose frames
  // are 0.
  std::vector<float> mono(frames, 0.0f);
  Capture capture;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = listeners_.find(id);
    // An input that a reset forgot hears silence and counts for nothing.
    if (it != listeners_.end()) {
      const double rate = format.sample_rate;
      uint64_t& at = position(it->second, rate);
      const uint64_t total = source_.frames_at(rate);
      source_.render(at, rate, mono.data(), frames);
      capture.frames = frames;
      capture.source = source_number_;
      // Only the buffer that crosses the end is marked. With total 1000, at 896 and 256 frames:
      // 896 < 1000 and 1152 >= 1000. Buffers lying wholly past the end have at >= total and are
      // not marked.
      capture.reaches_end = at < total && at + frames >= total;
      // at refers into the listener, so this moves the input forward for its next capture.
      at += frames;
    }
  }
  // Encoding happens outside the lock, since it touches only local data.
  encode(mono, format, bytes);
  return capture;
}

void MicrophoneDevice::delivered(const Capture& capture) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (capture.frames == 0) return;  // taken by an input a reset forgot
    // Silence counts too, so frames_delivered keeps growing after the source has ended.
    frames_delivered_ += capture.frames;
    // The end of a source that `play` has replaced since finishes nothing.
    if (capture.reaches_end && capture.source == source_number_) played_ = true;
  }
  delivery_changed_.notify_all();
}

void MicrophoneDevice::request_access(std::function<void(bool)> done) {
  std::vector<std::function<void(bool)>> ready;
  bool granted = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (status_ != Authorization::not_determined) {
      granted = status_ == Authorization::authorized;
      ready.push_back(std::move(done));
    } else {
      // One system prompt at a time: further requests wait for its answer.
      if (waiting_.empty()) ++prompts_;
      waiting_.push_back(std::move(done));
      // Without a scripted answer the prompt stays showing until answer_prompt is called.
      if (!prompt_answer_) return;
      granted = *prompt_answer_;
      status_ = granted ? Authorization::authorized : Authorization::denied;
      ready.swap(waiting_);
    }
  }
  // Callbacks run after the lock is released, so a callback that asks again cannot deadlock.
  deliver(std::move(ready), granted);
}

void MicrophoneDevice::deliver(std::vector<std::function<void(bool)>> waiters, bool granted) {
  for (auto& done : waiters) {
    // Empty callbacks are skipped. Each answer is posted to the platform queue, so the program
    // hears it asynchronously even when the status was already known.
    if (done) Desktop::instance().platform_queue().async([done = std::move(done), granted] { done(granted); });
  }
}

}  // namespace os::virtual_desktop
