// The explain and translate step: the target language taken from the
// settings, the request, the stand-in's text handed back, and failures that
// keep the original text and flag a translation that did not happen.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/selection_service.h"
#include "features/text_to_speech/explain_request.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "tests/features/tts_backend_fixture.h"

namespace {

using json = nlohmann::json;
// Path whose recorded requests and scripted answers the tests read through backend().
constexpr const char* kExplainPath = "/v1/tts/explain";

// Wraps the free function tts_detail::call_explain_endpoint with the fixture's http, account and
// settings. It also builds settings trees for the target-language cases.
class ExplainRequest : public ondrix::test::TtsBackendTest {
 protected:
  std::string explain(const std::string& text, const std::string& mode, bool& fallback) {
    return zunt::mac::tts_detail::call_explain_endpoint(http(), account(), settings(), text, mode, fallback);
  }
  // Sets behavior.quick_summarize.explainTargetLanguage only when explain_target is not null, so a
  // nullptr case tests the key being absent. It always sets voice_to_text.languages.
  static json settings_with(const json& explain_target, const json& languages) {
    json behavior = json::object();
    if (!explain_target.is_null()) behavior["quick_summarize"] = {{"explainTargetLanguage", explain_target}};
    behavior["voice_to_text"] = {{"languages", languages}};
    return {{"behavior", behavior}};
  }
};

// Traced from the cases: a plain code is lower-cased ("FR" gives "fr"). "Auto", "Dictation", an
// empty target or an absent one falls back to the first entry of languages that is a non-empty
// string other than "auto", lower-cased (["auto", 5, "DE", "en"] gives "de"). The result is empty
// when no entry qualifies or when languages is not an array.
TEST_F(ExplainRequest, TargetLanguageComesFromTheSettings) {
  const struct {
    json target;
    json languages;
    const char* expected;
  } cases[] = {
      {"FR", json::array({"de"}), "fr"},
      {"Auto", json::array({"auto", 5, "DE", "en"}), "de"},
      {"Dictation", json::array({"", "auto", "En"}), "en"},
      {"", json::array({"it"}), "it"},
      {nullptr, json::array({"es"}), "es"},
      {"auto", json::array({"auto"}), ""},
      {"dictation", "de", ""},
  };
  for (const auto& c : cases) {
    make_services(settings_with(c.target, c.languages));
    // make_services runs again for each case, so each resolution reads only that case's settings.
    EXPECT_EQ(zunt::mac::resolve_explain_target_language(settings()), c.expected) << c.target << " " << c.languages;
  }
}

TEST_F(ExplainRequest, TranslationReturnsTheServicesText) {
  make_services(settings_with("fr", json::array()));
  bool fallback = false;
  EXPECT_EQ(explain("Good morning", "translate", fallback), "[fr] Good morning");
  EXPECT_FALSE(fallback);
  const json requests = backend().requests(kExplainPath);
  ASSERT_EQ(requests.size(), 1u);
  // The body is compared as an exact string, so key order and spacing are part of what is checked.
  EXPECT_EQ(requests[0]["body"], R"({"mode":"translate","target_language":"fr","text":"Good morning"})");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + account().get_entitlement_jwt_cached());
  EXPECT_EQ(requests[0]["headers"]["X-ZUNT-TOKEN"], http().session_token());
  // Without privacy.noStorage, the no-store header must be missing, not merely empty.
  EXPECT_FALSE(requests[0]["headers"].contains("X-ZUNT-NO-STORE"));
}

// An empty mode is sent as "explain". With no target configured, the body has no target_language
// key. privacy.noStorage set to true adds X-ZUNT-NO-STORE: 1.
TEST_F(ExplainRequest, ExplainWithoutTargetSendsNoLanguage) {
  make_services({{"privacy", {{"noStorage", true}}}});
  bool fallback = false;
  EXPECT_EQ(explain("The quarterly figures", "", fallback), "Explained: The quarterly figures");
  const json requests = backend().requests(kExplainPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], R"({"mode":"explain","text":"The quarterly figures"})");
  EXPECT_EQ(requests[0]["headers"]["X-ZUNT-NO-STORE"], "1");
}

// Every failure returns an empty string. fallback is set only when a target language was
// configured, either for translate or for explain with "de". A reply whose text is an empty string
// also returns empty but is not flagged.
TEST_F(ExplainRequest, FailuresGiveNothingAndFlagOnlyAWantedTranslation) {
  const struct {
    const char* name;
    json target;
    const char* mode;
    json answer;
    bool fallback;
  } cases[] = {
      {"TranslateServerError", "fr", "translate", {{"status", 500}}, true},
      {"ExplainServerError", "", "explain", {{"status", 500}}, false},
      {"ExplainWithTargetServerError", "de", "explain", {{"status", 502}}, true},
      {"NotJson", "fr", "translate", {{"body", "bonjour"}}, true},
      {"TextNotAString", "fr", "translate", {{"body", R"({"text": 5})"}}, true},
      {"NoText", "", "explain", {{"body", "{}"}}, false},
      {"Dropped", "fr", "translate", {{"drop", "before_headers"}}, true},
      // An empty rewrite is an answer, not a failure: the caller keeps its text.
      {"EmptyText", "fr", "translate", {{"body", R"({"text": ""})"}}, false},
  };
  for (const auto& c : cases) {
    make_services(settings_with(c.target, json::array()));
    // The backend answers the POST with the case's answer: an HTTP status, a raw body, or a
    // connection dropped before headers.
    ASSERT_TRUE(backend().script("POST", kExplainPath, c.answer));
    bool fallback = false;
    EXPECT_EQ(explain("Some text", c.mode, fallback), "") << c.name;
    EXPECT_EQ(fallback, c.fallback) << c.name;
  }
}

// Signed out, no request reaches the backend at all, yet a wanted translation is still flagged.
TEST_F(ExplainRequest, WithoutAnAccountTheTranslationFallsBack) {
  make_services(settings_with("fr", json::array()), /*signed_in=*/false);
  bool fallback = false;
  EXPECT_EQ(explain("Some text", "translate", fallback), "");
  EXPECT_TRUE(fallback);
  EXPECT_TRUE(backend().requests(kExplainPath).empty());
}

// Each invalid byte, the stray one and the cut lead byte, is replaced by the same three-byte
// sequence before sending. The reply then carries the cleaned text back.
TEST_F(ExplainRequest, TextCutInsideACharacterIsSentCleaned) {
  make_services(settings_with("de", json::array()));
  // A selection cut after the first byte of "é", with a stray byte before it.
  const std::string cut = std::string("caf\xFF") + "\xC3";
  bool fallback = false;
  EXPECT_EQ(explain(cut, "translate", fallback), "[de] caf\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(fallback);
  const json requests = backend().requests(kExplainPath);
  ASSERT_EQ(requests.size(), 1u);
  // Parsing the sent body shows that the cleaned text is what left the client, not only what came
  // back.
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["text"], "caf\xEF\xBF\xBD\xEF\xBF\xBD");
}

// TextToSpeechFeature's own call_explain_endpoint resolves the target the same way. With target
// "auto", the language comes from voice_to_text.languages ("it").
TEST_F(ExplainRequest, TheSpeakFeatureAsksTheSameWay) {
  make_services(settings_with("auto", json::array({"it"})));
  zunt::mac::SelectionService selection;
  auto feature = std::make_unique<zunt::mac::TextToSpeechFeature>(settings(), account(), http(), selection);
  bool fallback = false;
  EXPECT_EQ(feature->call_explain_endpoint("Buongiorno", "translate", fallback), "[it] Buongiorno");
  EXPECT_FALSE(fallback);
}

}  // namespace
