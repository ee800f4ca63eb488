// Output queues on the virtual desktop's sound output. A started queue has
// a player thread of its own that stands for the device: it takes the
// waiting buffers in order, hands each to the sound output's record, lets
// it sound for as long as its audio lasts (or not at all when the output
// runs free) and gives it back through the callback.

#include "os/audio_output_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "os/virtual/desktop.h"

namespace os {

using virtual_desktop::SoundOutput;

struct AudioOutputQueue::State {
  uint64_t session = 0;
  AudioFormat format;
  AudioOutputCallback callback;

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::vector<std::unique_ptr<AudioOutputBuffer>> buffers;
  std::vector<std::vector<uint8_t>> storage;  // one per buffer
  std::deque<AudioOutputBuffer*> waiting;
  bool started = false;
  bool draining = false;  // stopped without `immediate`: play out, then end
  bool halted = false;    // stopped at once or disposed
  bool disposed = false;
  std::thread player;

  bool owns(const AudioOutputBuffer* buffer) const;
  void play();
  // Returns once the player has ended.
  void halt();
};

bool AudioOutputQueue::State::owns(const AudioOutputBuffer* buffer) const {
  for (const auto& owned : buffers) {
    if (owned.get() == buffer) return true;
  }
  return false;
}

void AudioOutputQueue::State::play() {
  auto& output = Desktop::instance().sound_output();
  const double rate = format.sample_rate;
  // Real-time deadlines count frames from `clock_start`, so that rounding
  // never accumulates; a device left without buffers idles, and real time
  // resumes from the next one rather than catching up.
  auto clock_start = std::chrono::steady_clock::now();
  uint64_t frames_since_start = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (waiting.empty()) {
      wake.wait(lock, [&] { return halted || draining || !waiting.empty(); });
      if (halted || waiting.empty()) return;
      clock_start = std::chrono::steady_clock::now();
      frames_since_start = 0;
    }
    if (halted) return;
    AudioOutputBuffer* buffer = waiting.front();
    waiting.pop_front();
    lock.unlock();
    // The buffer is the device's until it is handed back: nobody else
    // touches it meanwhile.
    output.played(session, buffer->data, buffer->size);
    const bool runs_free = output.runs_free();
    lock.lock();
    if (runs_free) {
      clock_start = std::chrono::steady_clock::now();
      frames_since_start = 0;
    } else {
      frames_since_start += buffer->size / format.bytes_per_frame();
      const auto due = clock_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(frames_since_start) / rate));
      wake.wait_until(lock, due, [&] { return halted; });
    }
    if (halted) return;
    lock.unlock();
    callback(*buffer);
    lock.lock();
  }
}

void AudioOutputQueue::State::halt() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    halted = true;
    waiting.clear();
  }
  wake.notify_all();
  if (player.joinable()) player.join();
}

std::optional<AudioOutputQueue> AudioOutputQueue::create(const AudioFormat& format, AudioOutputCallback callback) {
  if (!format.valid() || !callback) return std::nullopt;
  const uint64_t session = Desktop::instance().sound_output().open_session(format);
  if (session == 0) return std::nullopt;
  auto state = std::make_unique<State>();
  state->session = session;
  state->format = format;
  state->callback = std::move(callback);
  return AudioOutputQueue(std::move(state));
}

AudioOutputQueue::AudioOutputQueue(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioOutputQueue::AudioOutputQueue(AudioOutputQueue&& other) noexcept = default;

AudioOutputQueue& AudioOutputQueue::operator=(AudioOutputQueue&& other) noexcept {
  if (this != &other) {
    dispose();
    state_ = std::move(other.state_);
  }
  return *this;
}

AudioOutputQueue::~AudioOutputQueue() { dispose(); }

AudioOutputBuffer* AudioOutputQueue::allocate_buffer(uint32_t capacity) {
  if (!state_ || capacity == 0 || Desktop::instance().sound_output().fails(SoundOutput::Step::allocate)) {
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->disposed) return nullptr;
  state_->storage.emplace_back(capacity, uint8_t{0});
  auto buffer = std::make_unique<AudioOutputBuffer>();
  buffer->data = state_->storage.back().data();
  buffer->capacity = capacity;
  state_->buffers.push_back(std::move(buffer));
  return state_->buffers.back().get();
}

bool AudioOutputQueue::enqueue(AudioOutputBuffer& buffer) {
  if (!state_ || Desktop::instance().sound_output().fails(SoundOutput::Step::enqueue)) return false;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->halted || state_->draining || !state_->owns(&buffer) || buffer.size == 0 ||
        buffer.size > buffer.capacity || buffer.size % state_->format.bytes_per_frame() != 0) {
      return false;
    }
    state_->waiting.push_back(&buffer);
  }
  state_->wake.notify_all();
  return true;
}

bool AudioOutputQueue::start() {
  if (!state_) return false;
  auto& output = Desktop::instance().sound_output();
  if (output.fails(SoundOutput::Step::start)) return false;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->halted || state_->draining) return false;
    if (state_->started) return true;
    state_->started = true;
  }
  State* state = state_.get();
  try {
    state_->player = std::thread([state] { state->play(); });
  } catch (const std::system_error&) {
    // A device that cannot start: the queue stays as it was.
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->started = false;
    return false;
  }
  output.session_started(state_->session);
  return true;
}

void AudioOutputQueue::stop(bool immediate) {
  if (!state_) return;
  if (immediate) {
    state_->halt();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->draining = true;
  }
  state_->wake.notify_all();
}

void AudioOutputQueue::dispose() {
  if (!state_) return;
  state_->halt();
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->disposed) return;
    state_->disposed = true;
    state_->buffers.clear();
    state_->storage.clear();
  }
  Desktop::instance().sound_output().close_session(state_->session);
}

}  // namespace os
