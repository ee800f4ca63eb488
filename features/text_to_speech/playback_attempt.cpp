#include "features/text_to_speech/playback_attempt.h"

#include <chrono>
#include <optional>

#include "features/text_to_speech/playback_context.h"
#include "os/audio_output_device.h"
#include "os/audio_output_queue.h"

namespace zunt::mac::tts_playback {

namespace {

constexpr int kBufferCount = 3;
constexpr uint32_t kBufferBytes = 8192;  // about 85 ms at 48 kHz mono 16-bit
constexpr int kMaxRestarts = 2;
constexpr std::chrono::milliseconds kMonitorInterval{60};

enum class Ending { played_out, cancelled, device_changed };

bool cancelled(const PlaybackControl& control) {
  return control.cancel_current.load() || control.stop_requested.load();
}

Ending monitor(PlaybackContext& context, PlaybackControl& control) {
  while (!context.played_out()) {
    if (cancelled(control)) return Ending::cancelled;
    if (context.wait_until_played_out(kMonitorInterval)) break;
    const os::audio_output::DeviceId device = os::audio_output::default_device();
    if (control.current_device.load() == 0) control.current_device.store(device);
    if (control.device_changed.exchange(false) && device != 0 && device != control.current_device.load()) {
      control.current_device.store(device);
      return Ending::device_changed;
    }
  }
  return Ending::played_out;
}

// Allocates and fills up to kBufferCount buffers, then starts the queue.
// False when a buffer cannot be had or the queue does not start.
bool prime_and_start(os::AudioOutputQueue& queue, PlaybackContext& context) {
  for (int i = 0; i < kBufferCount; ++i) {
    os::AudioOutputBuffer* buffer = queue.allocate_buffer(kBufferBytes);
    if (buffer == nullptr) return false;
    if (!context.fill_and_enqueue_buffer(*buffer)) {
      // Nothing more will come: without a buffer in flight no callback
      // would ever say so, and the job would wait for ever.
      context.mark_finished();
      break;
    }
  }
  return queue.start();
}

}  // namespace

void play_job(const PlaybackJob& job, PlaybackControl& control) {
  auto& ring = job.ring_buffer;
  if (!ring) return;
  if (job.format.channels != 1 || job.format.bits_per_sample != 16) {
    ring->signal_error("Unsupported stream format");
    return;
  }
  const os::AudioFormat format{static_cast<double>(job.format.sample_rate), job.format.channels,
                               os::PcmSampleType::int16};
  // The queue starts with the first audio, not before: primed with silence
  // while the stream connects, it would hold that audio back behind up to
  // three buffers of it.
  while (!ring->wait_for_data(kMonitorInterval)) {
    if (cancelled(control)) return;
  }
  for (int restarts = 0;; ++restarts) {
    if (cancelled(control)) return;
    // Declared before the queue, so that the queue (whose callback uses
    // the context) is disposed of first on every path.
    PlaybackContext context(ring, job.format, job.on_start);
    std::optional<os::AudioOutputQueue> queue = os::AudioOutputQueue::create(
        format, [&context](os::AudioOutputBuffer& buffer) { context.on_buffer_played(buffer); });
    if (queue) context.attach(*queue);
    if (!queue || !prime_and_start(*queue, context)) {
      ring->signal_error("Failed to initialize AudioQueue playback");
      if (queue) {
        context.stop();
        queue->stop(true);
        queue->dispose();
      }
      return;
    }
    const Ending ending = monitor(context, control);
    context.stop();
    if (ending == Ending::cancelled || (ending == Ending::device_changed && restarts < kMaxRestarts)) {
      // Audio still waiting in this queue's buffers is lost; the next
      // attempt goes on from the ring buffer's read position.
      queue->stop(true);
      queue->dispose();
      if (ending == Ending::cancelled) return;
      continue;
    }
    queue->stop(false);
    queue->dispose();
    if (context.failed()) {
      const std::string message = context.error_message();
      ring->signal_error(message.empty() ? "Streaming playback error" : message);
    }
    return;
  }
}

}  // namespace zunt::mac::tts_playback
