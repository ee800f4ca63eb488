/*
 * Derives the values of one synthesis call: a language code from the voice name, a speaking rate
 * within the feature's range, and a deadline taken from either the configured seconds or the
 * length of the text.
 */
#include "features/text_to_speech/synthesis_request.h"

#include <algorithm>
#include <cmath>

#include "features/text_to_speech/text_to_speech_feature.h"
#include "support/text_utils.h"

namespace zunt::mac::tts_detail {

namespace {

constexpr int kMinDeadlineSeconds = 10;
constexpr int kMaxDeadlineSeconds = 3300;
constexpr int kShortestDerivedDeadlineSeconds = 60;

}  // namespace

std::string language_code_for_voice(std::string_view voice_name) {
  const std::size_t first = voice_name.find('-');
  if (voice_name.empty() || first == std::string_view::npos) return "en-US";
  const std::size_t second = voice_name.find('-', first + 1);
  // "en-" and "-" both come back whole, since no second "-" follows the first.
  if (second == std::string_view::npos || first + 1 == voice_name.size()) return std::string(voice_name);
  return std::string(voice_name.substr(0, second));
}

float synthesis_speaking_rate(float requested) { return TextToSpeechFeature::clamp_speed(requested); }

int synthesis_deadline_seconds(std::string_view text, float speaking_rate, int configured_seconds) {
  // A configured 5 becomes 10 and 5000 becomes 3300; a value of 0 or less falls through to the
  // estimate from the text.
  if (configured_seconds > 0) return std::clamp(configured_seconds, kMinDeadlineSeconds, kMaxDeadlineSeconds);
  const int words = support::count_words(text);
  if (words == 0) return kShortestDerivedDeadlineSeconds;
  const double words_per_minute =
      std::max(1.0, speaking_rate < 0.25f ? 40.0 : 160.0 * std::min(static_cast<double>(speaking_rate), 4.0));
  const double seconds = std::ceil((words / words_per_minute * 60.0 + 30.0) * 1.6);
  // 10 words at rate 2: 10/320*60 = 1.875 s, plus 30, times 1.6 gives 51, so the floor of 60
  // applies.
  if (seconds <= kShortestDerivedDeadlineSeconds) return kShortestDerivedDeadlineSeconds;
  return static_cast<int>(std::min(seconds, static_cast<double>(kMaxDeadlineSeconds)));
}

}  // namespace zunt::mac::tts_detail
