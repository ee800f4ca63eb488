#include "postprocess/transcript_cleanup.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "os/system_log.h"
#include "postprocess/app_category.h"
#include "postprocess/output_sanitizer.h"
#include "postprocess/passthrough_cleanup.h"
#include "postprocess/snippet_expander.h"
#include "postprocess/transcript_words.h"
#include "postprocess/user_identity.h"
#include "support/settings_manager.h"
#include "support/settings_store.h"

namespace zunt {
namespace {

using snippet_expansion::SnippetExpander;
using snippet_expansion::SnippetUserProfile;

constexpr std::size_t kFewestWordsWorthFormatting = 3;
constexpr int kSoftDurationLimitMs = 12 * 60 * 1000;

TranscriptCleanupResult blocked() noexcept { return {TranscriptCleanupResult::kBlocked, {}}; }

// The settings object "behavior" as compact JSON text, or "" without one.
std::string behavior_json(const mac::SettingsStore& settings) {
  const nlohmann::json all = settings.all();
  if (!all.is_object()) return {};
  const auto behavior = all.find("behavior");
  if (behavior == all.end() || !behavior->is_object()) return {};
  // Text stored through the settings setters need not be valid UTF-8. A
  // strict dump would throw, and one stray byte anywhere under "behavior"
  // would cost the dictation its snippets and identity corrections alike.
  return behavior->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SnippetUserProfile snippet_profile(const UserIdentity& identity, const mac::SettingsStore& settings) {
  return {identity.first_name, identity.last_name, identity.email, settings.get_string("profile.phone", ""),
          settings.get_string("profile.websiteUrl", "")};
}

// The fallback every path without a formatted text ends in; `tag` names the
// path in the log.
class Passthrough {
 public:
  Passthrough(const UserIdentity& identity, const SnippetExpander& expander, const std::string& category,
              const std::string& category_reason)
      : identity_(identity), expander_(expander), category_(category), category_reason_(category_reason) {}

  TranscriptCleanupResult operator()(const std::string& transcript, const char* tag) const {
    PassthroughText cleaned = passthrough_cleanup_text(transcript, identity_, expander_, category_);
    if (cleaned.stripped_tokens) {
      os::system_log("[VoiceToText] Unresolved snippet token detected after ", tag, "; stripping token");
    }
    if (cleaned.text.empty()) {
      os::system_log("[VoiceToText] ", tag, " produced empty output after sanitize; blocking paste");
      return blocked();
    }
    os::system_log("[VoiceToText] ", tag, " cleanup (category=", category_, ", path=", category_reason_,
                   "): ", os::escape_for_log(cleaned.text));
    return {TranscriptCleanupResult::kInsert, std::move(cleaned.text)};
  }

 private:
  const UserIdentity& identity_;
  const SnippetExpander& expander_;
  const std::string& category_;
  const std::string& category_reason_;
};

// The language-model pass: answers the text to insert when it settles the
// dictation itself, nullopt when the dictation takes the plain fallback.
// Route, time budget, snippet locking and the formatter call belong here;
// until the formatter exists, every dictation finds it unavailable.
std::optional<TranscriptCleanupResult> language_model_cleanup(const std::string& category) {
  os::system_log("[VoiceToText] LLM primary cleanup unavailable (category=", category,
                 ", reason=formatter_unavailable), falling back to passthrough cleanup");
  return std::nullopt;
}

TranscriptCleanupResult run_cleanup(const mac::SettingsStore& settings, const std::string& transcript,
                                    int held_duration_ms, const mac::vtt_detail::ForegroundAppContext& target) {
  const UserIdentity identity = mac::vtt_detail::load_user_identity(settings);
  const SnippetExpander expander = SnippetExpander::from_behavior_json(
      behavior_json(settings), snippet_profile(identity, settings), support::get_snippet_expansion_session_enabled());
  std::string category_reason;
  const std::string category =
      detect_app_category(target.exe_name, target.window_title, target.url_host, &transcript, &category_reason);
  const Passthrough passthrough(identity, expander, category, category_reason);

  const std::size_t words = count_transcript_words(transcript);
  if (words < kFewestWordsWorthFormatting) {
    os::system_log("[VoiceToText] Bypassing Cerebras cleanup reason=two_word_bypass words=", words);
    return passthrough(transcript, "two_word_bypass");
  }
  if (held_duration_ms > kSoftDurationLimitMs) {
    os::system_log("[VoiceToText] Continuing Cerebras cleanup past soft duration limit"
                   " reason=duration_soft_limit duration_ms=",
                   held_duration_ms);
  }

  try {
    if (std::optional<TranscriptCleanupResult> settled = language_model_cleanup(category)) return *std::move(settled);
  } catch (const std::exception& e) {
    os::system_log("[VoiceToText] Proxy cleanup failed: ", os::escape_for_log(e.what()),
                   "; falling back to passthrough cleanup");
    return passthrough(transcript, "llm_fallback_exception");
  } catch (...) {
    os::system_log("[VoiceToText] Proxy cleanup unknown error; falling back to passthrough cleanup");
    return passthrough(transcript, "llm_fallback_exception");
  }
  return passthrough(transcript, "llm_fallback_passthrough");
}

// The last resort: the sanitiser alone, as for a dictation to no particular
// application. Even this may fail (memory), and the stop worker must get an
// answer, so a failure here blocks the paste.
TranscriptCleanupResult sanitised_only(const std::string& transcript, const char* failure) noexcept {
  try {
    if (failure != nullptr) {
      os::system_log("[VoiceToText] Cleanup setup failed: ", os::escape_for_log(failure),
                     "; using sanitized passthrough transcript");
    } else {
      os::system_log("[VoiceToText] Cleanup setup failed: unknown error; using sanitized passthrough transcript");
    }
    std::string text = sanitize_transcript_for_output(transcript, "en", "default");
    if (text.empty()) return blocked();
    return {TranscriptCleanupResult::kInsert, std::move(text)};
  } catch (...) {
    return blocked();
  }
}

}  // namespace

TranscriptCleanupResult cleanup_transcript(const mac::SettingsStore& settings, const std::string& transcript,
                                           int held_duration_ms,
                                           const mac::vtt_detail::ForegroundAppContext& target) noexcept {
  try {
    return run_cleanup(settings, transcript, held_duration_ms, target);
  } catch (const std::exception& e) {
    return sanitised_only(transcript, e.what());
  } catch (...) {
    return sanitised_only(transcript, nullptr);
  }
}

}  // namespace zunt
