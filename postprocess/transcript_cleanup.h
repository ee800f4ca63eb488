#pragma once
// The cleanup chain between the final transcript of a dictation and the text
// the stop worker inserts into the focused application.
//
// Each call reads the settings as they are now (the user's name and address,
// phone and website, the snippet definitions under the session's snippet
// switch) and decides the application category of the dictation's target.
// Dictations of fewer than three words (see transcript_words.h) never go to
// the language model. The others are meant for the language-model formatter;
// while there is none they take the fallback of an unavailable formatter.
// Every fallback ends in the passthrough cleanup (passthrough_cleanup.h).
//
// Failures are values: whatever goes wrong, the answer is a text to insert or
// the verdict that nothing may be pasted, and nothing is thrown. Each outcome
// is logged once on standard error under "[VoiceToText]", the dictated text
// escaped into the line. Blocks the calling thread (the stop worker); holds no
// lock of its own and keeps nothing between calls, so settings changes count
// from the next dictation.

#include <cstdint>
#include <string>

#include "desktop/foreground_app_context.h"

namespace zunt {
namespace mac {
class SettingsStore;
}

struct TranscriptCleanupResult {
  static constexpr std::int32_t kInsert = 0;   // `text` is the text to insert
  static constexpr std::int32_t kBlocked = 1;  // nothing may be pasted; `text` is empty
  std::int32_t status = kInsert;
  std::string text;
};

// `transcript` is the final transcript (the stop worker never passes an empty
// one), `held_duration_ms` how long the recording was held, `target` the
// application context captured for the recording.
TranscriptCleanupResult cleanup_transcript(const mac::SettingsStore& settings, const std::string& transcript,
                                           int held_duration_ms,
                                           const mac::vtt_detail::ForegroundAppContext& target) noexcept;

}  // namespace zunt
