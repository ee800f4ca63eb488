/*
 * Resolves the spoken language from settings and posts the text to the explain endpoint.
 * `resolve_explain_target_language` prefers the explicit setting, then falls back to
 * `first_dictation_language`, which checks the type at every level of the settings JSON.
 * `call_explain_endpoint` sends every failure through one lambda, which decides the fallback flag.
 */
#include "features/text_to_speech/explain_request.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "features/text_to_speech/tts_service_requests.h"
#include "os/json_intake.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

// The cast to unsigned char keeps `tolower` defined for bytes above 127.
std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing or mistyped level gives empty. Entries are lower-cased before the test, so "AUTO" is
// skipped like "auto"; non-string entries are skipped too.
std::string first_dictation_language(const nlohmann::json& all) {
  const auto behavior = all.find("behavior");
  if (behavior == all.end() || !behavior->is_object()) return {};
  const auto voice_to_text = behavior->find("voice_to_text");
  if (voice_to_text == behavior->end() || !voice_to_text->is_object()) return {};
  const auto languages = voice_to_text->find("languages");
  if (languages == voice_to_text->end() || !languages->is_array()) return {};
  for (const auto& language : *languages) {
    if (!language.is_string()) continue;
    std::string code = lower_ascii(language.get<std::string>());
    if (!code.empty() && code != "auto") return code;
  }
  return {};
}

}  // namespace

std::string resolve_explain_target_language(const SettingsStore& settings) {
  // The default "dictation" sends an unset setting to the dictation languages. "FR" returns "fr",
  // while "Auto" falls back the same way.
  const std::string explicit_language =
      lower_ascii(settings.get_string("behavior.quick_summarize.explainTargetLanguage", "dictation"));
  if (!explicit_language.empty() && explicit_language != "auto" && explicit_language != "dictation") {
    return explicit_language;
  }
  return first_dictation_language(settings.all());
}

namespace tts_detail {

std::string call_explain_endpoint(HttpClient& http, EntitlementsClient& account, const SettingsStore& settings,
                                  const std::string& text, const std::string& mode, bool& translation_fallback) {
  const std::string target_language = resolve_explain_target_language(settings);
  const std::string effective_mode = mode.empty() ? "explain" : mode;
  // Mode "explain" with target "de" sets the flag; mode "explain" with no target leaves it alone.
  auto fail = [&]() -> std::string {
    if (effective_mode == "translate" || !target_language.empty()) translation_fallback = true;
    return {};
  };

  const std::string base_url = tts_base_url(account);
  // Without a base URL or an account token, no request is made.
  if (base_url.empty()) return fail();
  const std::string account_token = account.get_entitlement_jwt();
  if (account_token.empty()) return fail();

  nlohmann::json body = {{"text", text}, {"mode", effective_mode}};
  if (!target_language.empty()) body["target_language"] = target_language;
  const HttpResponse response =
      post_with_jwt_retry(http, account, base_url + "/v1/tts/explain", json_body(body),
                          backend_headers(account_token, http.session_token(),
                                          settings.get_bool("privacy.noStorage", false)));
  if (response.status_code != 200) return fail();
  const os::JsonIntake parsed = os::parse_untrusted_json(response.body);
  // The reply must be an object holding a string "text". An empty "text" is returned as is,
  // without setting the flag.
  if (!parsed.ok() || !parsed.value.is_object()) return fail();
  const auto rewritten = parsed.value.find("text");
  if (rewritten == parsed.value.end() || !rewritten->is_string()) return fail();
  return rewritten->get<std::string>();
}

}  // namespace tts_detail

}  // namespace zunt::mac
