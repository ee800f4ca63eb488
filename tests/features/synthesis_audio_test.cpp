// From the synthesis stream's byte chunks to samples: the WAV header of the
// first chunk, samples split between chunks, and what one call asks of the
// service (language, rate, deadline).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "features/text_to_speech/synthesis_audio.h"
#include "features/text_to_speech/synthesis_request.h"

namespace {

using zunt::mac::tts_detail::SynthesisAudioAssembler;

// Builds a 44-byte chunk that begins with RIFF, four zero bytes and WAVE, then arbitrary filler.
// The first case shows that as the first non-empty chunk all 44 bytes are dropped.
// ShortRiffIsAudio shows that a 10-byte chunk beginning with RIFF stays audio.
std::string header() {
  std::string h = "RIFF";
  h += std::string(4, '\0') + "WAVE";
  h.resize(44, 'h');
  return h;
}

// Bytes 0x01 0x02 0x03 ... as samples read little-endian.
std::string ramp(std::size_t bytes, unsigned char first = 1) {
  std::string out;
  // Each byte is first plus its index, wrapping past 255 through the char cast. ramp(7, 20) is
  // bytes 20 to 26, an odd count that leaves half a sample pending.
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(first + i));
  return out;
}

std::string take_all(const std::vector<std::string>& chunks) {
  SynthesisAudioAssembler assembler;
  std::string out;
  for (const auto& chunk : chunks) {
    // take yields whole samples only, and an odd trailing byte waits for the next chunk. In
    // HeaderThenOddChunks, 7 bytes give 3 samples with 1 byte held, then that byte plus 5 more
    // give 3 samples, and the final x is never delivered.
    const auto samples = assembler.take(chunk);
    // The returned samples may point into chunk itself, as the next test shows, so they are copied
    // out while chunks still holds those bytes.
    out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }
  return out;
}

TEST(SynthesisAudio, ChunksBecomeTheSamplesTheyCarry) {
  const std::string a = ramp(6), b = ramp(7, 20), c = ramp(5, 40);
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::string samples;
  } cases[] = {
      {"HeaderOnTheFirstChunkIsDropped", {header() + a, b.substr(0, 6)}, a + b.substr(0, 6)},
      {"ABareHeaderDeliversNothing", {header(), a}, a},
      {"EmptyChunksDoNotCountAsFirst", {"", header() + a}, a},
      {"AHeaderLaterIsAudio", {a, header()}, a + header()},
      {"ShortRiffIsAudio", {std::string("RIFF") + ramp(6)}, std::string("RIFF") + ramp(6)},
      {"SamplesSplitBetweenChunksArriveWhole", {b, c}, b + c},
      {"SingleBytesPairUp", {"a", "b", "c", "d", "e"}, "abcd"},
      // The last byte is half a sample and never delivered.
      {"HeaderThenOddChunks", {header() + b, c, "x"}, b + c},
  };
  for (const auto& t : cases) EXPECT_EQ(take_all(t.chunks), t.samples) << t.name;
}

TEST(SynthesisAudio, AlignedChunksArePassedInPlace) {
  SynthesisAudioAssembler assembler;
  const std::string chunk = ramp(8);
  const auto samples = assembler.take(chunk);
  // Same address: an aligned chunk is read in place, without a copy.
  EXPECT_EQ(static_cast<const void*>(samples.data()), static_cast<const void*>(chunk.data()));
  EXPECT_EQ(samples.size(), 4u);

  const std::string unaligned = "x" + ramp(8);
  // substr(1) starts the data one byte past the string's own start, so the result is checked by
  // content rather than by address.
  const auto copied = assembler.take(std::string_view(unaligned).substr(1));
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied.data()), 8), ramp(8));
}

TEST(SynthesisRequest, LanguageFollowsTheVoiceName) {
  using zunt::mac::tts_detail::language_code_for_voice;
  // The language is the name up to its second dash, or the whole name when it has a single dash. A
  // name with no dash, or an empty one, falls back to en-US.
  EXPECT_EQ(language_code_for_voice("en-US-Chirp3-HD-Aoede"), "en-US");
  EXPECT_EQ(language_code_for_voice("de-DE-Neural2"), "de-DE");
  EXPECT_EQ(language_code_for_voice("en-US"), "en-US");
  EXPECT_EQ(language_code_for_voice("en-"), "en-");
  EXPECT_EQ(language_code_for_voice("Aoede"), "en-US");
  EXPECT_EQ(language_code_for_voice(""), "en-US");
}

TEST(SynthesisRequest, RateStaysWithinWhatTheServiceAccepts) {
  using zunt::mac::tts_detail::synthesis_speaking_rate;
  // Rates are clamped to the range 0.25 to 2.0, and NaN becomes 1.0.
  EXPECT_EQ(synthesis_speaking_rate(10.0f), 2.0f);
  EXPECT_EQ(synthesis_speaking_rate(2.5f), 2.0f);
  EXPECT_EQ(synthesis_speaking_rate(0.1f), 0.25f);
  EXPECT_EQ(synthesis_speaking_rate(1.2f), 1.2f);
  EXPECT_EQ(synthesis_speaking_rate(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "word ";
  return text;
}

TEST(SynthesisRequest, DeadlineFollowsTheTextUnlessGiven) {
  using zunt::mac::tts_detail::synthesis_deadline_seconds;
  const struct {
    std::string text;
    float rate;
    int configured;
    int expected;
  } cases[] = {
      {"", 1.0f, 5, 10},
      {"", 1.0f, 5000, 3300},
      {"", 1.0f, 120, 120},
      {"", 1.0f, 0, 60},
      {"   ", 1.0f, -1, 60},
      {words(320), 1.0f, 0, 240},
      {words(320), 2.0f, 0, 144},
      // ceil(((320 / 40) * 60 + 30) * 1.6) = 816
      {words(320), 0.1f, 0, 816},
      {words(10), 1.0f, 0, 60},
      {words(100000), 1.0f, 0, 3300},
  };
  // A configured value is clamped to 10..3300, while 0 and -1 derive the deadline from the text.
  // Short or blank text floors at 60 and very long text caps at 3300. For 320 words a faster rate
  // shortens the deadline (240 to 144) and a slower one lengthens it (816).
  for (const auto& c : cases) {
    EXPECT_EQ(synthesis_deadline_seconds(c.text, c.rate, c.configured), c.expected)
        << c.text.size() << " bytes at " << c.rate << ", configured " << c.configured;
  }
}

}  // namespace
