#include "postprocess/transcript_cleanup.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "os/system_log.h"
#include "postprocess/app_category.h"
#include "postprocess/cleanup_budget.h"
#include "postprocess/formatter_route.h"
#include "postprocess/output_sanitizer.h"
#include "postprocess/passthrough_cleanup.h"
#include "postprocess/placeholder_tokens.h"
#include "postprocess/snippet_expander.h"
#include "postprocess/transcript_words.h"
#include "postprocess/user_identity.h"
#include "support/settings_manager.h"
#include "support/settings_store.h"

namespace zunt {
namespace {

using snippet_expansion::LockedSnippetText;
using snippet_expansion::SnippetExpander;
using snippet_expansion::SnippetUserProfile;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFewestWordsWorthFormatting = 3;
constexpr int kSoftDurationLimitMs = 12 * 60 * 1000;

TranscriptCleanupResult blocked() noexcept { return {TranscriptCleanupResult::kBlocked, {}}; }

// The user's text as a log line may show it: escaped into the line, or,
// while the user keeps nothing stored, only its length.
std::string text_for_log(const std::string& text, bool no_storage) {
  if (no_storage) return "<withheld, " + std::to_string(text.size()) + " bytes>";
  return os::escape_for_log(text);
}

bool is_blank_text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
}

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
              const std::string& category_reason, bool no_storage)
      : identity_(identity),
        expander_(expander),
        category_(category),
        category_reason_(category_reason),
        no_storage_(no_storage) {}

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
                   "): ", text_for_log(cleaned.text, no_storage_));
    return {TranscriptCleanupResult::kInsert, std::move(cleaned.text)};
  }

 private:
  const UserIdentity& identity_;
  const SnippetExpander& expander_;
  const std::string& category_;
  const std::string& category_reason_;
  const bool no_storage_;
};

// What the language-model pass needs of its dictation.
struct FormatterJob {
  const mac::SettingsStore& settings;
  mac::EntitlementsClient& entitlements;
  const std::string& transcript;
  int held_duration_ms;
  const mac::vtt_detail::ForegroundAppContext& target;
  const UserIdentity& identity;
  const SnippetExpander& expander;
  const std::string& category;
  const std::string& category_reason;
  bool no_storage;
};

// How the language-model pass ended: the text to insert when the model
// formatted the dictation, else the tag of the passthrough it takes.
struct FormatterOutcome {
  std::optional<TranscriptCleanupResult> settled;
  const char* fallback_tag = "llm_fallback_passthrough";
};

FormatterOutcome fall_back(const char* tag) { return {std::nullopt, tag}; }

// The language-model pass: the time budget, the route, the snippets locked
// away from the model and restored in its answer.
FormatterOutcome language_model_cleanup(const FormatterJob& job) {
  const std::size_t words = count_transcript_words(job.transcript);
  const int budget_ms = cleanup_time_budget_ms(read_cleanup_timeout_settings(job.settings), words,
                                               job.transcript.size(), job.held_duration_ms, job.category);
  // Every wait from here on, the model's and the account service's, ends by
  // this moment; past it the passthrough text goes out.
  const auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
  const bool allow_network_token_fetch = allows_network_token_fetch(job.category);

  FormatterRoute route = build_formatter_route(job.entitlements, allow_network_token_fetch, deadline);
  if (!route.processor) {
    os::system_log("[VoiceToText] LLM primary cleanup unavailable (category=", job.category, ", reason=", route.reason,
                   "), falling back to passthrough cleanup");
    return fall_back(route.reason == "cached_token_missing" ? "cached_token_missing_raw" : "llm_fallback_passthrough");
  }
  CerebrasPostProcessor& formatter = *route.processor;
  const auto remaining_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  formatter.set_timeout(static_cast<int>(std::clamp<long long>(remaining_ms, 1, budget_ms)));
  os::system_log("[VoiceToText] Cleanup budget words=", words, " chars=", job.transcript.size(),
                 " duration_ms=", job.held_duration_ms, " total_timeout_ms=", budget_ms,
                 " allow_network_token_fetch=", allow_network_token_fetch ? "true" : "false");

  const std::string style = job.settings.get_string("behavior.voice_to_text.style", "polished");
  const LockedSnippetText locked = job.expander.lock(job.transcript);
  const CleanupResult formatted = formatter.process(locked.text, job.target.exe_name, job.target.window_title,
                                                    &job.identity, style, job.target.url_host);

  if (formatter.last_http_status() == 401) {
    // One refresh, so that the next dictation carries a valid token; this
    // one waits for it no longer than its budget.
    refresh_session_by(job.entitlements, deadline);
    os::system_log("[VoiceToText] LLM cleanup returned 401; reason=proxy_401 queued entitlement refresh");
  }
  if (formatter.timed_out()) os::system_log("[VoiceToText] LLM cleanup timed out; reason=cleanup_timeout");

  if (formatted.success && !formatted.text.empty()) {
    std::string text = job.expander.restore(formatted.text, locked);
    if (snippet_expansion::contains_placeholder_token(text)) {
      os::system_log("[VoiceToText] Unresolved snippet token detected after LLM cleanup; stripping token");
      text = snippet_expansion::strip_placeholder_tokens(text);
    }
    if (!is_blank_text(text)) {
      os::system_log("[VoiceToText] LLM primary cleanup (category=", job.category, ", path=", job.category_reason,
                     ", reason=cleanup_ok): ", text_for_log(text, job.no_storage));
      return {TranscriptCleanupResult{TranscriptCleanupResult::kInsert, std::move(text)}};
    }
    // Nothing of the answer is left to insert; the dictation itself is.
    os::system_log("[VoiceToText] LLM primary cleanup left no text (category=", job.category,
                   ", reason=cleanup_empty), falling back to passthrough cleanup");
    return fall_back("llm_fallback_passthrough");
  }
  if (formatter.timed_out()) {
    os::system_log("[VoiceToText] LLM primary cleanup failed (category=", job.category,
                   ", status=", formatter.last_http_status(), ", reason=cleanup_timeout), falling back to passthrough cleanup");
    return fall_back("cleanup_timeout_raw");
  }
  os::system_log("[VoiceToText] LLM primary cleanup failed (category=", job.category,
                 ", status=", formatter.last_http_status(), "), falling back to passthrough cleanup");
  return fall_back("llm_fallback_passthrough");
}

TranscriptCleanupResult run_cleanup(const mac::SettingsStore& settings, mac::EntitlementsClient& entitlements,
                                    const std::string& transcript, int held_duration_ms,
                                    const mac::vtt_detail::ForegroundAppContext& target) {
  const UserIdentity identity = mac::vtt_detail::load_user_identity(settings);
  const SnippetExpander expander = SnippetExpander::from_behavior_json(
      behavior_json(settings), snippet_profile(identity, settings), support::get_snippet_expansion_session_enabled());
  std::string category_reason;
  const std::string category =
      detect_app_category(target.exe_name, target.window_title, target.url_host, &transcript, &category_reason);
  const bool no_storage = settings.get_bool("privacy.noStorage", false);
  const Passthrough passthrough(identity, expander, category, category_reason, no_storage);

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

  FormatterOutcome outcome;
  try {
    const FormatterJob job{settings, entitlements, transcript, held_duration_ms, target,
                           identity, expander,     category,   category_reason,  no_storage};
    outcome = language_model_cleanup(job);
    if (outcome.settled) return *std::move(outcome.settled);
    // These two fallbacks count as part of the formatter's road: a failure
    // in them still ends in the exception fallback below.
    if (std::string_view(outcome.fallback_tag) != "llm_fallback_passthrough") {
      return passthrough(transcript, outcome.fallback_tag);
    }
  } catch (const std::exception& e) {
    os::system_log("[VoiceToText] Proxy cleanup failed: ", os::escape_for_log(e.what()),
                   "; falling back to passthrough cleanup");
    return passthrough(transcript, "llm_fallback_exception");
  } catch (...) {
    os::system_log("[VoiceToText] Proxy cleanup unknown error; falling back to passthrough cleanup");
    return passthrough(transcript, "llm_fallback_exception");
  }
  return passthrough(transcript, outcome.fallback_tag);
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

TranscriptCleanupResult cleanup_transcript(const mac::SettingsStore& settings, mac::EntitlementsClient& entitlements,
                                           const std::string& transcript, int held_duration_ms,
                                           const mac::vtt_detail::ForegroundAppContext& target) noexcept {
  try {
    return run_cleanup(settings, entitlements, transcript, held_duration_ms, target);
  } catch (const std::exception& e) {
    return sanitised_only(transcript, e.what());
  } catch (...) {
    return sanitised_only(transcript, nullptr);
  }
}

}  // namespace zunt
