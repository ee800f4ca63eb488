#include "os/virtual/microphone_device.h"

#include "os/virtual/desktop.h"

namespace os::virtual_desktop {

using microphone::Authorization;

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
    if (waiting_.empty()) return;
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

void MicrophoneDevice::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  status_ = Authorization::authorized;
  prompt_answer_.reset();
  waiting_.clear();
  prompts_ = 0;
  device_present_ = true;
  inputs_.clear();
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
  return AudioFormat{48000.0, 1};
}

uint64_t MicrophoneDevice::open_input(uint32_t tap_buffer_frames) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!device_present_) return 0;
    id = next_input_++;
    inputs_.push_back({id, tap_buffer_frames, true, std::chrono::steady_clock::now()});
  }
  inputs_changed_.notify_all();
  return id;
}

void MicrophoneDevice::close_input(uint64_t id) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& input : inputs_) {
      if (input.id == id) input.open = false;
    }
  }
  inputs_changed_.notify_all();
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
      if (!prompt_answer_) return;
      granted = *prompt_answer_;
      status_ = granted ? Authorization::authorized : Authorization::denied;
      ready.swap(waiting_);
    }
  }
  deliver(std::move(ready), granted);
}

void MicrophoneDevice::deliver(std::vector<std::function<void(bool)>> waiters, bool granted) {
  for (auto& done : waiters) {
    if (done) Desktop::instance().platform_queue().async([done = std::move(done), granted] { done(granted); });
  }
}

}  // namespace os::virtual_desktop
