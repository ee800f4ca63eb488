#pragma once
// What the virtual microphone hears: silence, a sine tone, a recording from
// a WAV file, or a sequence of these. A source is a description, cheap to
// copy (a recording's samples are shared, never changed), and is rendered
// at whatever rate the device runs at, frame by frame from any position.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace os::virtual_desktop {

class MicrophoneSource {
 public:
  // Nothing at all: zero duration.
  MicrophoneSource() = default;

  // Negative durations count as zero.
  static MicrophoneSource silence(std::chrono::nanoseconds duration);
  // A sine starting at phase zero whose peak is `level` of full scale.
  static MicrophoneSource tone(double frequency_hz, double level, std::chrono::nanoseconds duration);
  // 16-bit or 32-bit float PCM, any rate and channel count (channels are
  // averaged); nullopt, with the reason in `error` when given, when the
  // path names no regular file, the file is too large or unreadable, or it
  // holds anything else (see read_wav_as_mono).
  static std::optional<MicrophoneSource> wav_file(const std::filesystem::path& path, std::string* error = nullptr);
  // The parts one after another.
  static MicrophoneSource sequence(std::vector<MicrophoneSource> parts);

  std::chrono::nanoseconds duration() const;

  // How many frames the source lasts at `sample_rate`.
  uint64_t frames_at(double sample_rate) const;
  // Frames [first_frame, first_frame + frames) at `sample_rate`, one
  // channel, into `mono`; zero past the end. A recording at another rate is
  // resampled by linear interpolation.
  void render(uint64_t first_frame, double sample_rate, float* mono, uint32_t frames) const;

 private:
  struct Silence {
    std::chrono::nanoseconds duration;
  };
  struct Tone {
    double frequency_hz;
    double level;
    std::chrono::nanoseconds duration;
  };
  struct Recording {
    double sample_rate;
    std::shared_ptr<const std::vector<float>> samples;
  };
  using Part = std::variant<Silence, Tone, Recording>;

  static uint64_t frames_of(const Part& part, double sample_rate);
  // Frames [first, first + frames) of `part`, all within it.
  static void render_part(const Part& part, uint64_t first, double sample_rate, float* mono, uint32_t frames);

  std::vector<Part> parts_;
};

}  // namespace os::virtual_desktop
