/*
 * Decodes a RIFF/WAVE file into one channel of float samples. read_wav_as_mono reads the whole
 * file and walks its chunks to find the format chunk and the first data chunk. It checks the
 * encoding with parse_format, then turns each frame into the mean of its channels using sample_at
 * and the little-endian helpers.
 */
#include "os/virtual/wav_reader.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "os/files.h"

namespace os::virtual_desktop {

namespace {

constexpr uint16_t kIntegerPcm = 1;
constexpr uint16_t kIeeeFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

// The file is little-endian whatever the host is.
uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
uint32_t le32(const char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

struct Encoding {
  uint16_t code = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

std::optional<Encoding> parse_format(std::string_view chunk) {
  // The plain format fields end at byte 16, so a shorter chunk cannot hold them.
  if (chunk.size() < 16) return std::nullopt;
  Encoding e;
  e.code = le16(chunk.data());
  e.channels = le16(chunk.data() + 2);
  e.sample_rate = le32(chunk.data() + 4);
  // Bytes 8 to 11 hold the byte rate, which is not needed here.
  e.block_align = le16(chunk.data() + 12);
  e.bits = le16(chunk.data() + 14);
  if (e.code == kExtensible) {
    // cbSize, valid bits, channel mask, then the sub-format GUID whose first
    // two bytes are the plain format code.
    if (chunk.size() < 26) return std::nullopt;
    // The 16 base bytes plus 2 for cbSize, 2 for valid bits and 4 for the channel mask put the
    // sub-format code at offset 24, so 26 bytes are needed.
    e.code = le16(chunk.data() + 24);
  }
  const bool supported = (e.code == kIntegerPcm && e.bits == 16) || (e.code == kIeeeFloat && e.bits == 32);
  // block_align must be exactly one sample per channel: for example, 2 channels of 16 bits give 4.
  // This keeps the channel reads below inside each frame's stride.
  if (!supported || e.channels == 0 || e.sample_rate == 0 || e.block_align != e.channels * e.bits / 8) {
    return std::nullopt;
  }
  return e;
}

float sample_at(const char* p, const Encoding& e) {
  // Dividing by 32768 maps -32768..32767 to [-1, 1).
  if (e.code == kIntegerPcm) return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
  const uint32_t bits = le32(p);
  float value = 0;
  // memcpy reinterprets the four bytes as a float without breaking aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::optional<MonoRecording> read_wav_as_mono(const std::filesystem::path& path, std::string* error) {
  const auto not_wav = [&] {
    if (error != nullptr) *error = path.string() + " is not a 16-bit or float WAV file";
    return std::nullopt;
  };
  const FileReadResult read = read_regular_file(path, kLargestWavFile);
  if (!read.bytes) {
    if (error != nullptr) *error = read.error;
    return std::nullopt;
  }
  const std::optional<std::string>& file = read.bytes;
  if (file->size() < 12 || file->compare(0, 4, "RIFF") != 0 || file->compare(8, 4, "WAVE") != 0) {
    return not_wav();
  }
  const std::string_view bytes(*file);
  std::optional<Encoding> encoding;
  std::optional<std::string_view> data;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::size_t size = le32(bytes.data() + at + 4);
    const std::string_view body = bytes.substr(at + 8, size);  // shortened at the end of the file
    if (id == "fmt ") {
      encoding = parse_format(body);
      // A later fmt chunk replaces an earlier one's encoding, and a bad one rejects the whole
      // file.
      if (!encoding) return not_wav();
    } else if (id == "data" && !data) {
      data = body;
    }
    // Chunks are padded to an even length.
    at += 8 + size + (size & 1);
  }
  if (!encoding || !data) return not_wav();

  MonoRecording recording;
  recording.sample_rate = encoding->sample_rate;
  // Integer division drops a trailing partial frame; for example, 10 bytes at block_align 4 give 2
  // frames.
  const std::size_t frames = data->size() / encoding->block_align;
  const std::size_t sample_bytes = encoding->bits / 8;
  recording.samples.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const char* p = data->data() + frame * encoding->block_align;
    float sum = 0;
    for (uint16_t channel = 0; channel < encoding->channels; ++channel) sum += sample_at(p + channel * sample_bytes, *encoding);
    // Averaging keeps the mono sample in the same range as each channel.
    recording.samples[frame] = sum / encoding->channels;
  }
  return recording;
}

}  // namespace os::virtual_desktop
