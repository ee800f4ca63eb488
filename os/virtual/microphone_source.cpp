/*
 * Describes scripted microphone sound as a list of parts played back to back: silence, a sine
 * tone, or a mono recording read from a WAV file. Lengths are kept as durations or sample counts
 * and turned into frame counts at whatever rate the reader asks for, so one source serves any
 * device format. render fills a window of frames by walking the parts, clipping each to the window
 * and rendering the overlap from the part's own offset. Frames past the last part stay zero.
 */
#include "os/virtual/microphone_source.h"

#include <algorithm>
#include <cmath>

#include "os/virtual/wav_reader.h"

namespace os::virtual_desktop {

namespace {

// A negative duration becomes a zero-length part that adds no frames.
std::chrono::nanoseconds not_negative(std::chrono::nanoseconds duration) {
  return std::max(duration, std::chrono::nanoseconds::zero());
}

// Rounds to the nearest frame: 10 ms at 44100 Hz gives 441 frames, and 1 ns at 48 kHz gives 0.
uint64_t frames_in(std::chrono::nanoseconds duration, double sample_rate) {
  return static_cast<uint64_t>(std::llround(std::chrono::duration<double>(duration).count() * sample_rate));
}

}  // namespace

MicrophoneSource MicrophoneSource::silence(std::chrono::nanoseconds duration) {
  MicrophoneSource source;
  source.parts_.push_back(Silence{not_negative(duration)});
  return source;
}

MicrophoneSource MicrophoneSource::tone(double frequency_hz, double level, std::chrono::nanoseconds duration) {
  MicrophoneSource source;
  source.parts_.push_back(Tone{frequency_hz, level, not_negative(duration)});
  return source;
}

std::optional<MicrophoneSource> MicrophoneSource::wav_file(const std::filesystem::path& path, std::string* error) {
  std::optional<MonoRecording> recording = read_wav_as_mono(path, error);
  if (!recording) return std::nullopt;
  MicrophoneSource source;
  source.parts_.push_back(Recording{
      recording->sample_rate, std::make_shared<const std::vector<float>>(std::move(recording->samples))});
  return source;
}

MicrophoneSource MicrophoneSource::sequence(std::vector<MicrophoneSource> parts) {
  MicrophoneSource source;
  for (auto& part : parts) {
    // Appends each argument's parts in order, so nested sequences flatten into one list.
    source.parts_.insert(source.parts_.end(), part.parts_.begin(), part.parts_.end());
  }
  return source;
}

std::chrono::nanoseconds MicrophoneSource::duration() const {
  std::chrono::nanoseconds total{0};
  for (const Part& part : parts_) {
    if (const auto* recording = std::get_if<Recording>(&part)) {
      // A recording's length comes from its sample count at its own rate: 24000 samples at 48 kHz
      // are 500 ms.
      total += std::chrono::nanoseconds(
          std::llround(static_cast<double>(recording->samples->size()) * 1e9 / recording->sample_rate));
    } else if (const auto* silence = std::get_if<Silence>(&part)) {
      total += silence->duration;
    } else {
      total += std::get<Tone>(part).duration;
    }
  }
  return total;
}

uint64_t MicrophoneSource::frames_of(const Part& part, double sample_rate) {
  if (const auto* recording = std::get_if<Recording>(&part)) {
    // A recording is resampled to the requested rate: 44100 samples at 44.1 kHz give 48000 frames
    // at 48 kHz.
    return static_cast<uint64_t>(
        std::llround(static_cast<double>(recording->samples->size()) * sample_rate / recording->sample_rate));
  }
  if (const auto* silence = std::get_if<Silence>(&part)) return frames_in(silence->duration, sample_rate);
  return frames_in(std::get<Tone>(part).duration, sample_rate);
}

uint64_t MicrophoneSource::frames_at(double sample_rate) const {
  uint64_t total = 0;
  for (const Part& part : parts_) total += frames_of(part, sample_rate);
  return total;
}

void MicrophoneSource::render(uint64_t first_frame, double sample_rate, float* mono, uint32_t frames) const {
  std::fill(mono, mono + frames, 0.0f);
  const uint64_t end = first_frame + frames;
  uint64_t part_start = 0;
  for (const Part& part : parts_) {
    // Parts starting at or after the window's end cannot overlap it, and neither can any part
    // after them.
    if (part_start >= end) break;
    const uint64_t part_end = part_start + frames_of(part, sample_rate);
    const uint64_t from = std::max(first_frame, part_start);
    const uint64_t to = std::min(end, part_end);
    // Only the overlap is rendered. For a window of 1000 to 1256 and a part spanning 900 to 1100,
    // frames 100 to 199 of the part go into mono[0] to mono[99].
    if (from < to) {
      render_part(part, from - part_start, sample_rate, mono + (from - first_frame), static_cast<uint32_t>(to - from));
    }
    part_start = part_end;
  }
}

void MicrophoneSource::render_part(const Part& part, uint64_t first, double sample_rate, float* mono,
                                   uint32_t frames) {
  if (const auto* tone = std::get_if<Tone>(&part)) {
    // From the frame index each time rather than a running phase, so that
    // a long tone does not drift and any position renders the same.
    const double step = 2.0 * M_PI * tone->frequency_hz / sample_rate;
    for (uint32_t i = 0; i < frames; ++i) {
      mono[i] = static_cast<float>(tone->level * std::sin(step * static_cast<double>(first + i)));
    }
  } else if (const auto* recording = std::get_if<Recording>(&part)) {
    const std::vector<float>& samples = *recording->samples;
    // The ratio maps an output frame to a position in the recording: reading 24 kHz data at 48 kHz
    // gives 0.5, so frame 3 reads at 1.5.
    const double ratio = recording->sample_rate / sample_rate;
    for (uint32_t i = 0; i < frames; ++i) {
      const double at = static_cast<double>(first + i) * ratio;
      // Linear interpolation between neighbouring samples. Both indices are clamped to the last
      // sample, so frames that rounding in frames_of places past the data repeat the final sample.
      const std::size_t before = std::min(static_cast<std::size_t>(at), samples.size() - 1);
      const std::size_t after = std::min(before + 1, samples.size() - 1);
      const double weight = at - static_cast<double>(before);
      // The weight is capped at 1, so a clamped position yields exactly the last sample instead of
      // extrapolating beyond it.
      mono[i] = static_cast<float>(samples[before] + (samples[after] - samples[before]) * std::min(weight, 1.0));
    }
  }
  // Silence: render has zeroed it already.
}

}  // namespace os::virtual_desktop
