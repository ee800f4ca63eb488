#pragma once
// The cleanup chain between the final transcript of a dictation and the text
// the stop worker inserts into the focused application.
//
// Each call reads the settings as they are now (the user's name and address,
// phone and website, the snippet definitions under the session's snippet
// switch, the style, the cleanup timeouts) and decides the application
// category of the dictation's target. Dictations of fewer than three words
// (see transcript_words.h) never go to the language model. The others go to
// the formatter (formatter_client.h) within a time budget
// (cleanup_budget.h), by the route of formatter_route.h, with snippet
// phrases locked into placeholder tokens on the way there and restored in
// the answer. A formatted answer is inserted as the model wrote it; every
// other outcome (no route, a failure, a time-out, an answer with nothing
// left in it, or one far longer than the dictation) ends in the passthrough
// cleanup (passthrough_cleanup.h) of the transcript as dictated.
//
// Time: every wait of the call past the word count (the account token, the
// model, a session refresh after a 401) ends within the budget; a refresh
// still running then finishes on a registered thread, which uses the
// account client, so the client must outlive the thread registry's join.
//
// Failures are values: whatever goes wrong, the answer is a text to insert or
// the verdict that nothing may be pasted, and nothing is thrown. Each outcome
// is logged once on standard error under "[VoiceToText]", the dictated text
// escaped into the line, or, with "privacy.noStorage" on, only its length.
// Blocks the calling thread (the stop worker); holds no lock of its own and
// keeps nothing between calls, so settings changes count from the next
// dictation.

#include <cstdint>
#include <string>

#include "desktop/foreground_app_context.h"

namespace zunt {
namespace mac {
class EntitlementsClient;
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
TranscriptCleanupResult cleanup_transcript(const mac::SettingsStore& settings, mac::EntitlementsClient& entitlements,
                                           const std::string& transcript, int held_duration_ms,
                                           const mac::vtt_detail::ForegroundAppContext& target) noexcept;

}  // namespace zunt
