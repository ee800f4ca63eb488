// WAV files as the virtual microphone reads them: the chunks walked in any
// order, channels averaged, and anything it cannot play refused.

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "os/virtual/wav_reader.h"
#include "tests/os/microphone_test_support.h"

namespace {

using namespace ondrix::test;

// One readable case: a trace name, the whole file's bytes, the expected rate, and the mono samples
// expected back.
struct Readable {
  const char* name;
  std::string file;
  double rate;
  std::vector<float> samples;
};

// Extensible layout: cbSize 22, valid bits, channel mask, then the
// sub-format GUID led by the plain format code.
std::string extensible_format(uint16_t code, uint16_t channels, uint32_t rate, uint16_t bits) {
  // The first two bytes of the plain body, which hold the format code, are replaced with 0xFFFE.
  // After them come cbSize 22, the valid bits, a zero channel mask, and a 16-byte sub-format whose
  // first two bytes are the plain code and whose other 14 are filler.
  std::string body = wav_format(code, channels, rate, bits);
  body.replace(0, 2, le_bytes(0xFFFE, 2));
  return body + le_bytes(22, 2) + le_bytes(bits, 2) + le_bytes(0, 4) + le_bytes(code, 2) + std::string(14, '\x01');
}

TEST(VirtualWavReader, ReadsWhatItCanPlay) {
  // Stereo frames are averaged and divided by 32768: (16384, -16384) gives 0, (16384, 16384) gives
  // 0.5, and (-32768, -32768) gives -1. The odd-length LIST chunk must still let the reader find
  // the next chunk. The over-long data chunk yields only the two whole samples present (8192/32768
  // = 0.25), and the trailing half sample is dropped.
  const std::vector<Readable> cases = {
      {"16-bit stereo, channels averaged",
       wav_file({wav_chunk("fmt ", wav_format(1, 2, 8000, 16)),
                 wav_chunk("data", int16_samples({16384, -16384, 16384, 16384, -32768, -32768}))}),
       8000, {0.0f, 0.5f, -1.0f}},
      {"float mono behind an odd-length chunk, data before format",
       wav_file({wav_chunk("LIST", "abc"), wav_chunk("data", float_samples({0.25f, -0.75f})),
                 wav_chunk("fmt ", wav_format(3, 1, 22050, 32))}),
       22050, {0.25f, -0.75f}},
      {"extensible float",
       wav_file({wav_chunk("fmt ", extensible_format(3, 1, 44100, 32)), wav_chunk("data", float_samples({0.5f}))}),
       44100, {0.5f}},
      {"extensible 16-bit",
       wav_file({wav_chunk("fmt ", extensible_format(1, 1, 16000, 16)), wav_chunk("data", int16_samples({-16384}))}),
       16000, {-0.5f}},
      // A recorder that stopped before fixing the sizes up.
      {"data chunk longer than the file",
       wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 16))}) + "data" + le_bytes(1000, 4) +
           int16_samples({8192, 8192}) + "\x01",
       16000, {0.25f, 0.25f}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "in.wav";
    write_text(path, c.file);
    const auto recording = os::virtual_desktop::read_wav_as_mono(path);
    ASSERT_TRUE(recording.has_value());
    EXPECT_EQ(recording->sample_rate, c.rate);
    EXPECT_EQ(recording->samples, c.samples);
  }
}

// Only 16-bit integer and 32-bit float samples are read; other depths, format code 2, zero
// channels or rate, a format chunk cut to 12 bytes, a missing chunk, wrong magic, truncated or
// empty files, and a missing file all give no recording.
TEST(VirtualWavReader, RefusesWhatItCannotPlay) {
  const std::string samples = wav_chunk("data", int16_samples({1, 2, 3, 4}));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"24-bit", wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 24)), samples})},
      {"8-bit", wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 8)), samples})},
      {"64-bit float", wav_file({wav_chunk("fmt ", wav_format(3, 1, 16000, 64)), samples})},
      {"compressed", wav_file({wav_chunk("fmt ", wav_format(2, 1, 16000, 16)), samples})},
      {"no channels", wav_file({wav_chunk("fmt ", wav_format(1, 0, 16000, 16)), samples})},
      {"no sample rate", wav_file({wav_chunk("fmt ", wav_format(1, 1, 0, 16)), samples})},
      {"short format chunk", wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 16).substr(0, 12)), samples})},
      {"no data chunk", wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 16))})},
      {"no format chunk", wav_file({samples})},
      {"not RIFF", "RIFX" + wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 16)), samples}).substr(4)},
      {"not WAVE", wav_file({wav_chunk("fmt ", wav_format(1, 1, 16000, 16)), samples}).replace(8, 4, "AVI ")},
      {"header only", "RIFF"},
      {"empty", ""},
  };
  TempDir dir;
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / "in.wav";
    write_text(path, file);
    EXPECT_FALSE(os::virtual_desktop::read_wav_as_mono(path).has_value());
  }
  EXPECT_FALSE(os::virtual_desktop::read_wav_as_mono(dir.path() / "missing.wav").has_value());
}

}  // namespace
