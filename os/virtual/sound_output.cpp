/*
 * Records what the program's output queues play and lets tests wait on it. One mutex guards the
 * devices, pace, scripted failure and the session list. Each change a test can wait for (a session
 * opening, bytes played, a session closing, reset) notifies the condition variable after the lock
 * is released. A default-device change is announced separately on the platform queue. That
 * announcement goes to listeners kept under their own mutex, and each listener has its own lock so
 * that removal can wait out a call in progress.
 */
#include "os/virtual/sound_output.h"

#include <algorithm>
#include <fstream>

#include "os/virtual/desktop.h"

namespace os::virtual_desktop {

namespace {

// Appends the low `bytes` bytes of `value`, least significant first, so 0x0102 with 2 bytes gives
// 0x02 and then 0x01.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A canonical 44-byte header: format 1 (integer) or 3 (float), then the data.
std::string wav_header(const AudioFormat& format, uint32_t data_bytes) {
  const bool is_float = format.sample_type == PcmSampleType::float32;
  const auto rate = static_cast<uint32_t>(format.sample_rate);
  const uint32_t block = format.bytes_per_frame();
  std::string header = "RIFF";
  // The RIFF size counts everything after this field, which is the 36 remaining header bytes plus
  // the data, so 1000 data bytes give 1036.
  put_le(header, 36 + data_bytes, 4);
  header += "WAVEfmt ";
  put_le(header, 16, 4);
  put_le(header, is_float ? 3 : 1, 2);
  put_le(header, format.channels, 2);
  put_le(header, rate, 4);
  // The byte rate is frames per second times bytes per frame, so a 4-byte frame at 44100 Hz gives
  // 176400.
  put_le(header, rate * block, 4);
  put_le(header, block, 2);
  // Bits per sample come from bytes per sample, so 2 bytes give 16 and 4 bytes give 32.
  put_le(header, format.bytes_per_sample() * 8, 2);
  header += "data";
  put_le(header, data_bytes, 4);
  return header;
}

}  // namespace

uint32_t SoundOutput::add_device(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Ids count up from 2, after the built-in output, and reset starts them at 2 again.
  const uint32_t id = next_device_++;
  devices_[id] = name;
  return id;
}

bool SoundOutput::set_default_device(uint32_t device) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // 0 is accepted and means no device; any other id must have been added.
    if (device != 0 && devices_.count(device) == 0) return false;
    // Choosing the current default again succeeds without telling the listeners.
    if (device == default_) return true;
    default_ = device;
  }
  // Listeners are told only after mutex_ is released, and only when the default really changed.
  announce_change();
  return true;
}

uint32_t SoundOutput::default_device() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return default_;
}

void SoundOutput::set_pace(Pace pace) {
  std::lock_guard<std::mutex> guard(mutex_);
  pace_ = pace;
}

void SoundOutput::set_failing_step(Step step) {
  std::lock_guard<std::mutex> guard(mutex_);
  failing_ = step;
}

std::vector<SoundOutput::Session> SoundOutput::sessions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessions_;
}

std::size_t SoundOutput::open_session_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const Session& session) { return session.open; }));
}

uint64_t SoundOutput::bytes_played() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return bytes_played_;
}

// wait_for checks the predicate under the lock at the start and after each notify. It returns true
// as soon as the predicate holds, and false only when the timeout ran out with the predicate still
// false.
bool SoundOutput::wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sessions_.size() >= count; });
}

bool SoundOutput::wait_for_closed_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                  [](const Session& session) { return !session.open; })) >= count;
  });
}

bool SoundOutput::wait_for_bytes_played(uint64_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return bytes_played_ >= bytes; });
}

bool SoundOutput::write_wav(uint64_t session, const std::filesystem::path& path) const {
  std::string header;
  std::vector<uint8_t> data;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const Session& candidate) { return candidate.id == session; });
    // The RIFF size field must hold 36 plus the data size in 32 bits, so larger recordings are
    // refused, as are unknown sessions.
    if (it == sessions_.end() || it->played.size() > UINT32_MAX - 36) return false;
    header = wav_header(it->format, static_cast<uint32_t>(it->played.size()));
    // The samples are copied under the lock so that the file is written without holding mutex_.
    data = it->played;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  // The stream state after close shows whether the open, both writes and the flush all succeeded.
  return static_cast<bool>(out);
}

void SoundOutput::reset() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Restores the same devices and default as the member initialisers. next_session_ is left
    // alone, so session ids keep counting up.
    devices_ = {{kBuiltInOutput, "Built-in Output"}};
    next_device_ = kBuiltInOutput + 1;
    default_ = kBuiltInOutput;
    pace_ = Pace::real_time;
    failing_ = Step::none;
    sessions_.clear();
    bytes_played_ = 0;
  }
  // Waiters are woken so that they recheck against the emptied record.
  changed_.notify_all();
}

uint64_t SoundOutput::open_session(const AudioFormat& format) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // No default device, or a scripted create failure, gives 0, which is never a session id
    // because ids start at 1.
    if (default_ == 0 || failing_ == Step::create) return 0;
    id = next_session_++;
    Session session;
    session.id = id;
    // The session stays on the device that was the default when it opened.
    session.device = default_;
    session.format = format;
    session.opened_at = std::chrono::steady_clock::now();
    sessions_.push_back(std::move(session));
  }
  changed_.notify_all();
  return id;
}

// A linear search that expects mutex_ to be held. The returned pointer stays valid only until
// sessions_ next grows or is cleared.
SoundOutput::Session* SoundOutput::find(uint64_t session) {
  for (auto& candidate : sessions_) {
    if (candidate.id == session) return &candidate;
  }
  return nullptr;
}

void SoundOutput::session_started(uint64_t session) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Session* found = find(session)) found->started = true;
}

void SoundOutput::played(uint64_t session, const uint8_t* bytes, uint32_t size) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A queue that a reset forgot plays to nobody.
    Session* found = find(session);
    if (found == nullptr) return;
    // Buffers are appended in call order, so `played` is their concatenation.
    found->played.insert(found->played.end(), bytes, bytes + size);
    ++found->buffers_played;
    bytes_played_ += size;
  }
  changed_.notify_all();
}

void SoundOutput::close_session(uint64_t session) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* found = find(session);
    // Closing twice, or closing an unknown session, changes nothing and wakes no one.
    if (found == nullptr || !found->open) return;
    found->open = false;
    found->closed_at = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

bool SoundOutput::fails(Step step) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return failing_ == step;
}

bool SoundOutput::runs_free() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pace_ == Pace::free_running;
}

uint64_t SoundOutput::add_listener(std::function<void()> changed) {
  // An empty function is refused with id 0, and listener ids start at 1.
  if (!changed) return 0;
  auto listener = std::make_shared<Listener>();
  listener->changed = std::move(changed);
  std::lock_guard<std::mutex> guard(listeners_mutex_);
  const uint64_t id = next_listener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void SoundOutput::remove_listener(uint64_t id) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard<std::mutex> guard(listeners_mutex_);
    const auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    // The listener is taken out of the map first, so announcements that start later no longer copy
    // it.
    listener = std::move(it->second);
    listeners_.erase(it);
  }
  // Waits out a call that is running now; later ones see `removed`.
  std::lock_guard<std::mutex> calling(listener->calling);
  listener->removed = true;
}

void SoundOutput::announce_change() {
  // Listeners are copied out under listeners_mutex_ and called after it is released, and each call
  // holds that listener's own `calling` lock.
  Desktop::instance().platform_queue().async([this] {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
      std::lock_guard<std::mutex> guard(listeners_mutex_);
      for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) {
      std::lock_guard<std::mutex> calling(listener->calling);
      // A listener removed after the copy was taken is skipped, because remove_listener sets
      // `removed` under this same lock.
      if (!listener->removed) listener->changed();
    }
  });
}

}  // namespace os::virtual_desktop
