#pragma once
// What one streaming synthesis call asks for: the text, the voice and its
// language, the speaking rate, and how long the call may take.

#include <string>
#include <string_view>

namespace zunt::mac::tts_detail {

struct GoogleTtsConfig {
  std::string text;           // the whole text, sent as one input
  std::string voice_name;     // such as "en-US-Chirp3-HD-Aoede"
  std::string language_code;  // BCP-47 language of the voice
  float speaking_rate = 1.0f;
  int deadline_seconds = 0;  // 0 or less: derived from the text
};

// The sample rate the stream is asked for and delivers (16-bit mono PCM).
inline constexpr int kSynthesisSampleRate = 24000;

// The language part of a voice name: the text before its second "-"
// ("en-US-Chirp3-HD-Aoede" gives "en-US"); the whole name when it has one
// "-" or nothing after the first; "en-US" for an empty name or one
// without "-".
std::string language_code_for_voice(std::string_view voice_name);

// The rate the service is sent: brought into the range it accepts (the
// speak feature's clamp), so that a rate the user set too high slows to the
// fastest allowed instead of failing the call.
float synthesis_speaking_rate(float requested);

// Seconds the call may take. A configured value above 0 is kept within 10
// to 3300. Otherwise it follows the text: 60 without words; else the time
// the words take at 160 words a minute times `speaking_rate` (40 below a
// rate of 0.25, the rate capped at 4), plus 30 s, times 1.6, rounded up,
// at most 3300 and at least 60. 320 words at rate 1 give 240.
int synthesis_deadline_seconds(std::string_view text, float speaking_rate, int configured_seconds);

}  // namespace zunt::mac::tts_detail
