#pragma once
// Reads a RIFF/WAVE file into mono float samples, for the virtual
// microphone to play: 16-bit integer or 32-bit IEEE float PCM, plain or in
// the extensible layout, at any sample rate and channel count (channels are
// averaged to one).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace os::virtual_desktop {

struct MonoRecording {
  double sample_rate = 0;      // frames per second
  std::vector<float> samples;  // full scale [-1, 1]
};

// The largest file read: 64 MiB, over half an hour of 16 kHz 16-bit sound.
inline constexpr std::size_t kLargestWavFile = 64 * 1024 * 1024;

// nullopt, with the reason in `error` when given, when the path names no
// regular file (a FIFO or a device is never read), the file is larger than
// kLargestWavFile or cannot be read, is not RIFF/WAVE, has no format or no
// data chunk, or holds another encoding. A data chunk that claims more than
// the file holds gives the whole frames that are there.
std::optional<MonoRecording> read_wav_as_mono(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace os::virtual_desktop
