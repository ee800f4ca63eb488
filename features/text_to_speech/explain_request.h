#pragma once
// The text a speech run may have rewritten before it is spoken: explained
// in plain words (mode "explain") or translated (mode "translate") by the
// maker's text-to-speech service (POST /v1/tts/explain).
//
// A failure never stops the speech: the caller speaks the unchanged text,
// and a failed translation is flagged so that the user can be told.

#include <string>

namespace zunt::mac {
class EntitlementsClient;
class HttpClient;
class SettingsStore;
}  // namespace zunt::mac

namespace zunt::mac {

// The language to speak in, lower-cased: the setting
// behavior.quick_summarize.explainTargetLanguage, unless it is empty, "auto"
// or "dictation", in which case the first dictation language
// (behavior.voice_to_text.languages) that is a non-empty string other than
// "auto". Empty when none resolves.
std::string resolve_explain_target_language(const SettingsStore& settings);

namespace tts_detail {

// POSTs {text, mode ("explain" when empty), target_language (only when one
// resolves)} with the backend headers and the account-token retry, and
// returns the reply's "text", or empty on any failure. A failure sets
// `translation_fallback` when a translation was wanted (mode "translate" or
// a target language); nothing ever clears it. Blocks for up to two
// requests of 60 s.
std::string call_explain_endpoint(HttpClient& http, EntitlementsClient& account, const SettingsStore& settings,
                                  const std::string& text, const std::string& mode, bool& translation_fallback);

}  // namespace tts_detail

}  // namespace zunt::mac
