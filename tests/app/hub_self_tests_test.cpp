// The settings window's self-tests and diagnostics against the stand-ins:
// real outcomes, failures included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/refused_port.h"
#include "common/synthesis_stand_in.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Runs the settings window's self-tests and diagnostics against the peer and a synthesis service,
// checking real successes and failures. SetUp points the TTS and commands service URLs at the peer
// and TearDown removes them again; ask posts a message and returns the newest reply of the given
// type, and test_tts wraps TEST_TTS. kDefaultText is the text a preview uses when it has no usable
// text of its own, and kShortSpeech is a synthesis answer short enough that every preview ends
// quickly.
constexpr const char* kDefaultText = "Hello! This is a voice preview from Ondrix.";
// A synthesis answer of 10 ms of audio, whatever the text: previews that end
// at once.
const json kShortSpeech = {{"chunks", json::array({{{"data_base64", std::string(640, 'A')}}})}};

class HubSelfTestsTest : public ondrix::test::SignedInControllerTest {
 protected:
  // The variables are set after the base SetUp, and the TTS URL carries three trailing slashes
  // that must not end up in the recorded voices paths.
  void SetUp() override {
    SignedInControllerTest::SetUp();
    ::setenv("TTS_SERVICE_URL", (peer().base_url() + "///").c_str(), 1);
    ::setenv("COMMANDS_SERVICE_URL", peer().base_url().c_str(), 1);
  }
  void TearDown() override {
    SignedInControllerTest::TearDown();
    ::unsetenv("TTS_SERVICE_URL");
    ::unsetenv("COMMANDS_SERVICE_URL");
  }
  // Counts the existing replies first, so only a new one ends the wait; on a timeout it returns an
  // empty json.
  json ask(const json& message, const std::string& reply_type) {
    const std::size_t before = settings_page().received(reply_type).size();
    EXPECT_TRUE(settings_page().post(message));
    EXPECT_TRUE(run_until([&] { return settings_page().received(reply_type).size() > before; })) << reply_type;
    const auto payloads = settings_page().payloads(reply_type);
    return payloads.size() > before ? payloads.back() : json();
  }
  json test_tts(const json& payload) { return ask({{"type", "TEST_TTS"}, {"payload", payload}}, "TEST_TTS_RESULT"); }
};

TEST_F(HubSelfTestsTest, TestTtsPreflightsThenSpeaksTheTextCutOnACharacterBoundary) {
  ondrix::test::SynthesisStandIn synthesis;
  ASSERT_TRUE(synthesis.ok());
  start_signed_in(true);
  // 499 one-byte characters are followed by a two-byte one at bytes 499 and 500, so the spoken
  // text is expected to be cut to the 499 a's rather than split that character.
  const std::string long_text = std::string(499, 'a') + "\xC3\xA9" + "tail";  // é straddles byte 500
  // An empty payload, whitespace-only text and a non-string text all fall back to the default
  // text, and surrounding spaces are trimmed.
  const json cases[] = {json::object(), {{"text", "   "}}, {{"text", 12}}, {{"text", long_text}},
                        {{"text", " hi "}, {"onboardingPreview", true}}};
  // One short answer is scripted for each of the five cases.
  ASSERT_TRUE(synthesis.peer().script_calls(json::array({kShortSpeech, kShortSpeech, kShortSpeech, kShortSpeech,
                                                         kShortSpeech})));
  std::size_t spoken_so_far = 0;
  for (const auto& payload : cases) {
    EXPECT_EQ(test_tts(payload), json({{"success", true}, {"message", "Cloud TTS preview started."}, {"code", "ok_cloud"},
                                       {"fallbackUsed", false}, {"engine", "cloud_google"}}))
        << payload;
    // One utterance at a time: the next preview waits for this one's end.
    ASSERT_TRUE(run_until([&] { return speech_outcomes() == spoken_so_far + 1; }, std::chrono::seconds(10)));
    ++spoken_so_far;
  }
  const json calls = synthesis.peer().calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0]["text"], kDefaultText);
  EXPECT_EQ(calls[1]["text"], kDefaultText);
  EXPECT_EQ(calls[2]["text"], kDefaultText);
  EXPECT_EQ(calls[3]["text"], std::string(499, 'a'));
  EXPECT_EQ(calls[4]["text"], "hi");
  // Onboarding was completed: the plain speak with its reservation, not the preview.
  EXPECT_EQ(peer().requests("/v1/tts/token").size(), 5u);
  EXPECT_TRUE(peer().requests("/v1/tts/preview-token").empty());
  for (const auto& request : peer().requests("/v1/tts/voices")) EXPECT_EQ(request["path"], "/v1/tts/voices");
}

TEST_F(HubSelfTestsTest, TestTtsReportsTheFirstFailingStep) {
  ondrix::test::SynthesisStandIn synthesis;
  ASSERT_TRUE(synthesis.ok());
  // Started with false, so the onboarding preview route is taken and a preview token is requested.
  auto& c = start_signed_in(false);
  // The preview plays until it is cancelled.
  ASSERT_TRUE(synthesis.peer().script_calls(json::array({{{"stall_after_chunks", 1}}})));
  EXPECT_EQ(test_tts({{"onboardingPreview", true}})["code"], "ok_cloud");
  // Waits for the synthesis call, so the preview is playing before the next TEST_TTS is sent.
  ASSERT_TRUE(synthesis.peer().wait_for_calls(1, false));
  EXPECT_EQ(peer().requests("/v1/tts/preview-token").size(), 1u);

  const json refused = test_tts({});
  EXPECT_EQ(refused["success"], false);
  // A second preview while one is still playing is refused as tts_busy.
  EXPECT_EQ(refused["code"], "tts_busy");
  // Cancelling ends the held preview, and its single outcome is awaited before the failure cases.
  c.text_to_speech_feature.cancel();
  ASSERT_TRUE(run_until([&] { return speech_outcomes() == 1; }, std::chrono::seconds(10)));

  // A 503 on the voices preflight fails with an HTTP message and makes no synthesis call.
  ASSERT_TRUE(peer().script("GET", "/v1/tts/voices", {{"status", 503}}));
  EXPECT_EQ(test_tts({})["message"], "Cloud TTS backend returned HTTP 503.");
  ondrix::test::RefusedPort refused_port;
  ::setenv("TTS_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(refused_port.port())).c_str(), 1);
  const json unreachable = test_tts({});
  EXPECT_EQ(unreachable["code"], "backend_unreachable");
  EXPECT_THAT(unreachable["message"].get<std::string>(), StartsWith("Cloud TTS preflight failed: "));

  c.text_to_speech_feature.set_streaming_enabled(false);
  // streaming_disabled is reported while the URL is still unreachable, so this check comes before
  // the preflight. Only the first preview ever reached synthesis.
  EXPECT_EQ(test_tts({})["code"], "streaming_disabled");
  EXPECT_EQ(synthesis.peer().calls().size(), 1u);
}

TEST_F(HubSelfTestsTest, HotkeyCheckTakesTheFirstRowThatFits) {
  struct Case {
    bool trusted;
    json settings;
    bool success;
    const char* message;
  };
  // Rows follow the order of checking: accessibility, then disabled, then a missing binding, then
  // ready. The second row's binding is only spaces, yet the disabled message wins. hasBindings is
  // true only for the untrusted row and the ready row.
  const Case cases[] = {
      {false, {{"hotkeys", {{"voice_to_text", "F1"}}}}, false,
       "Accessibility permission not granted. Go to System Settings > Privacy & Security > Accessibility."},
      {true, {{"hotkeys", {{"voice_to_text", "  "}}}, {"hotkeysDisabled", true}}, false,
       "Hotkeys are currently disabled in settings."},
      {true, {{"hotkeys", {{"voice_to_text", ""}}}}, false, "No dictation hotkey configured."},
      {true, {{"hotkeys", {{"voice_to_text", "F1"}}}}, true, "Hotkey subsystem active and ready."},
  };
  auto& c = start_signed_in(true);
  for (const auto& test : cases) {
    desk().accessibility().set_trusted(test.trusted);
    // Each setting is written straight into the store, and hotkeysDisabled is reset after every
    // row so it does not carry into the next.
    for (const auto& [key, value] : test.settings.items()) c.settings_store.set_json(key, value);
    const json check = ask({{"type", "TEST_HOTKEY"}}, "TEST_HOTKEY_RESULT");
    EXPECT_EQ(check["success"], test.success) << test.message;
    EXPECT_EQ(check["message"], test.message);
    EXPECT_EQ(check["accessibility"], test.trusted);
    EXPECT_EQ(check["hasBindings"], test.success || !test.trusted);
    c.settings_store.set("hotkeysDisabled", false);
  }
}

TEST_F(HubSelfTestsTest, ConnectivityAndOnboardingChecksReportTheServicesRealAnswers) {
  start_signed_in(true);
  json check = ask({{"type", "TEST_CONNECTIVITY"}}, "CONNECTIVITY_RESULT");
  EXPECT_EQ(check["success"], true);
  EXPECT_EQ(check["message"], "Backend reachable (HTTP 200)");
  // The duration must be an integer number.
  EXPECT_TRUE(check["duration"].is_number_integer());

  ASSERT_TRUE(peer().script("GET", "/health", {{"status", 404}}));
  check = ask({{"type", "TEST_CONNECTIVITY"}}, "CONNECTIVITY_RESULT");
  EXPECT_EQ(check["success"], false);
  EXPECT_EQ(check["message"], "Backend returned HTTP 404");

  ondrix::test::RefusedPort refused;
  ::setenv("STT_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(refused.port())).c_str(), 1);
  desk().microphone().set_input_device_present(false);
  const json all = ask({{"type", "RUN_ONBOARDING_CHECKS"}}, "ONBOARDING_CHECKS_RESULT");
  EXPECT_THAT(all["connectivity"]["message"].get<std::string>(), StartsWith("Connection failed: "));
  EXPECT_EQ(all["microphone"], json({{"success", false}, {"message", "No microphone device detected."}}));
  EXPECT_TRUE(all["hotkey"].contains("hasVoiceToTextBinding"));
}

TEST_F(HubSelfTestsTest, SmartCommandTrialRunsTheCommandOnTheSampleText) {
  start_signed_in(true);
  // With no payload the trial is refused before any proxy request, and the reply has no outputText
  // key.
  const json empty = ask({{"type", "TEST_SMART_COMMAND"}}, "TEST_SMART_COMMAND_RESULT");
  EXPECT_EQ(empty["success"], false);
  EXPECT_EQ(empty["message"], "Please enter sample text first.");
  EXPECT_FALSE(empty.contains("outputText"));
  EXPECT_TRUE(peer().requests("/v1/commands/proxy").empty());

  // The padded command is accepted, and the trial returns non-empty output text.
  const json ran = ask({{"type", "TEST_SMART_COMMAND"}, {"payload", {{"command", " Explain "}, {"inputText", "so um the build is green"}}}},
                       "TEST_SMART_COMMAND_RESULT");
  EXPECT_EQ(ran["success"], true) << ran;
  EXPECT_EQ(ran["message"], "Smart command executed successfully.");
  EXPECT_FALSE(ran.value("outputText", "").empty());
  EXPECT_EQ(peer().requests("/v1/commands/proxy").size(), 1u);

  // A 400 from the proxy becomes a failure with the status in the message. This payload has no
  // command, yet it still reached the proxy.
  ASSERT_TRUE(peer().script("POST", "/v1/commands/proxy", {{"status", 400}}));
  const json failed = ask({{"type", "TEST_SMART_COMMAND"}, {"payload", {{"inputText", "text"}}}}, "TEST_SMART_COMMAND_RESULT");
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["message"], "Command proxy failed (HTTP 400)");
}

TEST_F(HubSelfTestsTest, TimingsAndTheDebugBundleMapTheLatencyRecordAndHoldNoSecret) {
  // The settings are seeded with an account id and a commands URL holding userinfo and a token
  // query, for the redaction checks below.
  auto& c = start_signed_in(true, {{"license", {{"accountId", "acct-secret"}}},
                                   {"backend", {{"commandsUrl", "http://ada:pw@127.0.0.1:9/c?token=tok-secret"}}}});
  // Before any feature event the timings are an empty object, and the bundle has no performance
  // section.
  EXPECT_EQ(ask({{"type", "GET_TIMINGS"}}, "TIMINGS"), json::object());
  json bundle = json::parse(ask({{"type", "GET_DEBUG_BUNDLE"}}, "DEBUG_BUNDLE")["data"].get<std::string>());
  EXPECT_FALSE(bundle.contains("performance"));
  EXPECT_FALSE(bundle["settings"].contains("overlay"));

  // An ACTION_COMPLETE with latency_ms 120 sets firstToken and total to 120 and every other stage
  // to 0.
  c.on_feature_event({{"type", "ACTION_COMPLETE"}, {"payload", {{"action", "speak"}, {"latency_ms", 120}}}});
  const json timings = {{"hotkeyToSelection", 0}, {"selectionToRequest", 0}, {"firstToken", 120}, {"complete", 0},
                        {"total", 120}};
  EXPECT_EQ(ask({{"type", "GET_TIMINGS"}}, "TIMINGS"), timings);

  const std::string data = ask({{"type", "GET_DEBUG_BUNDLE"}}, "DEBUG_BUNDLE")["data"].get<std::string>();
  bundle = json::parse(data);
  EXPECT_EQ(bundle["performance"], timings);
  // The license section reports only whether the ids exist.
  EXPECT_EQ(bundle["license"], json({{"hasAccountId", true}, {"hasDeviceId", true}}));
  // The userinfo and the query are removed, leaving scheme, host, port and path.
  EXPECT_EQ(bundle["backend"]["commandsUrl"], "http://127.0.0.1:9/c");
  EXPECT_EQ(bundle["app"], json({{"name", "Zunt"}, {"version", "unknown"}}));
  EXPECT_EQ(bundle["status"]["running"], true);
  const std::string token = c.entitlements_client.get_entitlement_jwt_cached();
  ASSERT_FALSE(token.empty());
  // None of these may appear anywhere in the bundle text: the JWT, the session id, the device id,
  // the account id, the query token, the word Bearer and the password fragment before the @.
  for (const std::string& secret : {token, std::string("session-1"), std::string("device-1"), std::string("acct-secret"),
                                   std::string("tok-secret"), std::string("Bearer"), std::string("pw@")}) {
    EXPECT_THAT(data, testing::Not(HasSubstr(secret))) << secret;
  }
}

}  // namespace
