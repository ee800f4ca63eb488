// Speech, behaviour, overlay and backend settings changed from the pages:
// stored, saved, in effect at once and announced to both views.

#include <gtest/gtest.h>

#include "tests/app/hub_test.h"

namespace {

using json = nlohmann::json;

class HubSettingsTest : public ondrix::test::HubTest {
 protected:
  // Writes `settings` as the user's file before the controller starts, so a test can begin from
  // stored values; the default empty object starts from the defaults. A restart that must keep the
  // saved file calls HubTest::start directly instead.
  void start(const json& settings = json::object()) {
    write_user_settings(settings);
    HubTest::start();
  }
  // Reaches the controller's speech feature, so tests check the value in effect and not only what
  // was saved or broadcast.
  zunt::mac::TextToSpeechFeature& speech() { return controller().text_to_speech_feature; }
};

// The synthesis service refuses rates above 2.0: a stored rate beyond it
// would fail every later utterance.
TEST_F(HubSettingsTest, SpeechRateIsKeptWithinWhatTheServiceAccepts) {
  // `speed` is json because the page may send any type; `stored` is the one value expected in the
  // broadcast, the saved file and the feature alike.
  struct Case {
    json speed;
    double stored;
  };
  // Worked cases: 1.1 is expected as the float 1.1f widened to double, so the rate keeps float
  // precision; 9, 2.5 and 1e300 fall to the 2.0 ceiling; 0.1 rises to the 0.25 floor; the string
  // "fast" becomes 1.0; the integer 2 is stored as 2.0.
  const std::vector<Case> cases = {
      {1.1, static_cast<double>(1.1f)}, {9, 2.0},      {2.5, 2.0}, {0.1, 0.25},
      {1e300, 2.0},                     {"fast", 1.0}, {2, 2.0},
  };
  start();
  for (const auto& test : cases) {
    // A fresh mark per case lets broadcast_payload see only this case's answer.
    mark();
    settings_page().send({{"type", "SET_TTS_SPEED"}, {"payload", {{"speed", test.speed}}}});
    EXPECT_EQ(broadcast_payload("SET_TTS_SPEED_OK"), json({{"speed", test.stored}})) << test.speed;
    EXPECT_EQ(saved("/ttsSpeed"), test.stored) << test.speed;
    EXPECT_FLOAT_EQ(speech().speed(), static_cast<float>(test.stored)) << test.speed;
  }
}

// The clamp also applies to a rate read from the file at start: 3.5 is spoken at 2.0.
TEST_F(HubSettingsTest, AStoredRateBeyondTheServiceRangeIsSpokenAtItsLimit) {
  start({{"ttsSpeed", 3.5}});
  EXPECT_FLOAT_EQ(speech().speed(), 2.0f);
}

TEST_F(HubSettingsTest, SpeechSettingsTakeEffectAtOnce) {
  start();
  // The "fast" preset moves the feature's rate to 1.2 at once.
  settings_page().send({{"type", "SET_SPEED_PRESET"}, {"payload", {{"preset", "fast"}}}});
  EXPECT_EQ(speech().speed_preset(), "fast");
  EXPECT_FLOAT_EQ(speech().speed(), 1.2f);
  // With no payload the preset is saved as "standard".
  settings_page().send({{"type", "SET_SPEED_PRESET"}});
  EXPECT_EQ(saved("/speedPreset"), "standard");

  settings_page().send({{"type", "SET_STREAMING_TTS"}, {"payload", {{"enabled", false}}}});
  EXPECT_FALSE(speech().streaming_enabled());
  // With no payload streaming is switched back on.
  settings_page().send({{"type", "SET_STREAMING_TTS"}});
  EXPECT_TRUE(speech().streaming_enabled());
  EXPECT_EQ(saved("/streamingTts"), true);

  mark();
  // One voice message saves both "playbackVoice" and "ttsVoice".
  settings_page().send({{"type", "SET_PLAYBACK_VOICE"}, {"payload", {{"voice", "en-US-Chirp3-HD-Aoede"}}}});
  EXPECT_EQ(broadcast_payload("SET_PLAYBACK_VOICE_OK"), json({{"voice", "en-US-Chirp3-HD-Aoede"}}));
  EXPECT_EQ(speech().voice(), "en-US-Chirp3-HD-Aoede");
  EXPECT_EQ(saved("/playbackVoice"), "en-US-Chirp3-HD-Aoede");
  EXPECT_EQ(saved("/ttsVoice"), "en-US-Chirp3-HD-Aoede");
  // An empty voice is echoed in the OK broadcast but leaves both the feature's voice and the saved
  // "ttsVoice" as they were.
  settings_page().send({{"type", "SET_TTS_VOICE"}, {"payload", {{"voice", ""}}}});
  EXPECT_EQ(broadcast_payload("SET_TTS_VOICE_OK"), json({{"voice", ""}}));
  EXPECT_EQ(speech().voice(), "en-US-Chirp3-HD-Aoede");
  EXPECT_EQ(saved("/ttsVoice"), "en-US-Chirp3-HD-Aoede");
}

TEST_F(HubSettingsTest, BehaviorMergesOneLevelDeepAndSurvivesARestart) {
  start({{"behavior",
          {{"quick_summarize",
            {{"summaryLength", "short"}, {"explainTargetLanguage", "en"}, {"limits", {{"a", 1}, {"b", 2}}}}}}}});
  // The merge is one level deep: "explainTargetLanguage" and "extra" are replaced or added,
  // "summaryLength" is kept, and "limits" {a:3} replaces the whole stored {a:1,b:2}, so "b" is
  // gone.
  settings_page().send({{"type", "SET_BEHAVIOR"},
                        {"payload",
                         {{"feature", "quick_summarize"},
                          {"settings", {{"explainTargetLanguage", "de"}, {"limits", {{"a", 3}}}, {"extra", nullptr}}}}}});
  EXPECT_EQ(broadcast_payload("SET_BEHAVIOR_OK"), json({{"feature", "quick_summarize"}}));
  const json merged = {
      {"summaryLength", "short"}, {"explainTargetLanguage", "de"}, {"limits", {{"a", 3}}}, {"extra", nullptr}};
  EXPECT_EQ(saved("/behavior/quick_summarize"), merged);

  // Restarts without the fixture's start, which would overwrite the saved file.
  stop_controller();
  make_controller();
  HubTest::start();
  // The user's file lies over the defaults as a merge patch, where a null
  // removes: what was stored as null reads back as absent.
  json reloaded = merged;
  reloaded.erase("extra");
  EXPECT_EQ(controller().settings_store.all()["behavior"]["quick_summarize"], reloaded);
}

// Page text becomes part of the key "behavior.<feature>": only the features
// whose behaviour is read are let through.
TEST_F(HubSettingsTest, AnInvalidBehaviorPayloadChangesNothing) {
  const json settings = {{"recordingMode", "toggle"}};
  // Each payload is refused for its own reason: settings not an object, settings missing, an empty
  // feature, no feature, a non-string feature, an unknown feature, and a name with a dot that
  // would reach into a nested key.
  const std::vector<json> payloads = {
      {{"feature", "voice_to_text"}, {"settings", json::array({1})}},
      {{"feature", "voice_to_text"}},
      {{"feature", ""}, {"settings", settings}},
      {{"settings", settings}},
      {{"feature", 5}, {"settings", settings}},
      {{"feature", "launch_rocket"}, {"settings", settings}},
      {{"feature", "voice_to_text.recordingMode"}, {"settings", settings}},
  };
  start({{"behavior", {{"voice_to_text", {{"recordingMode", "hold"}}}}}});
  // A snapshot of the whole file shows that no refused payload saves anything.
  const json before = saved_settings();
  for (const auto& payload : payloads) {
    mark();
    settings_page().send({{"type", "SET_BEHAVIOR"}, {"payload", payload}});
    EXPECT_EQ(broadcast_payload("ERROR"), json({{"message", "Invalid behavior payload"}})) << payload;
    EXPECT_EQ(saved_settings(), before) << payload;
    // The in-memory store is compared too, so a change that is kept but not saved would also fail.
    EXPECT_EQ(controller().settings_store.all()["behavior"], before["behavior"]) << payload;
  }
}

TEST_F(HubSettingsTest, BehaviorChangesReachTheHotkeysAndTheOverlayAtOnce) {
  start();
  auto& c = controller();
  // With default settings the voice-to-text hotkey holds to record.
  EXPECT_TRUE(c.hotkey_manager.voice_to_text_hold_intercept());
  settings_page().send(
      {{"type", "SET_BEHAVIOR"}, {"payload", {{"feature", "voice_to_text"}, {"settings", {{"recordingMode", "toggle"}}}}}});
  // "toggle" takes the hold interception off without a restart.
  EXPECT_FALSE(c.hotkey_manager.voice_to_text_hold_intercept());

  mark();
  settings_page().send({{"type", "SET_BEHAVIOR"},
                        {"payload", {{"feature", "select_command"}, {"settings", {{"enabledCommands", {"rewrite"}}}}}}});
  // Only the overlay gets OVERLAY_ENABLED_ACTIONS, after the OK both views hear.
  EXPECT_EQ(settings_page().types(), std::vector<std::string>{"SET_BEHAVIOR_OK"});
  EXPECT_EQ(overlay_page().types(), (std::vector<std::string>{"SET_BEHAVIOR_OK", "OVERLAY_ENABLED_ACTIONS"}));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_ENABLED_ACTIONS")[0]["actions"], json({"rewrite"}));
}

TEST_F(HubSettingsTest, EnabledActionsAreStoredAsGivenAndTheOverlayGetsItsList) {
  start({{"behavior", {{"select_command", {{"enabledCommands", {"shortened"}}}}}}});
  // The list holds the non-string 5 and is still accepted as sent.
  settings_page().send({{"type", "SET_ENABLED_ACTIONS"}, {"payload", {{"actions", {"speak", "summarize", 5}}}}});
  EXPECT_EQ(overlay_page().types(), (std::vector<std::string>{"OVERLAY_ENABLED_ACTIONS", "SET_ENABLED_ACTIONS_OK"}));
  // The overlay's list is not the sent array: "summarize" and 5 are absent from it, while
  // "explain" and "shorten" appear.
  EXPECT_EQ(overlay_page().payloads("OVERLAY_ENABLED_ACTIONS")[0]["actions"], json({"speak", "explain", "shorten"}));
  EXPECT_EQ(broadcast_payload("SET_ENABLED_ACTIONS_OK"), json({{"actions", {"speak", "summarize", 5}}}));
  EXPECT_EQ(saved("/enabledActions"), json({"speak", "summarize", 5}));

  mark();
  // With no payload an empty array is saved, and the overlay's list shrinks to "shorten".
  settings_page().send({{"type", "SET_ENABLED_ACTIONS"}});
  EXPECT_EQ(saved("/enabledActions"), json::array());
  EXPECT_EQ(overlay_page().payloads("OVERLAY_ENABLED_ACTIONS")[0]["actions"], json({"shorten"}));
}

TEST_F(HubSettingsTest, OverlaySettingsTakeEffectAtOnce) {
  start();
  auto& c = controller();
  // Marked expanded so the test can show that disabling collapses it without telling the overlay
  // page.
  c.overlay_expanded = true;
  // The non-boolean "yes" for showWpm is saved as false.
  settings_page().send({{"type", "SET_OVERLAY_SETTINGS"}, {"payload", {{"enabled", false}, {"showWpm", "yes"}}}});
  EXPECT_FALSE(window_of(c.overlay_webview).visible);
  EXPECT_FALSE(c.overlay_expanded);
  EXPECT_TRUE(overlay_heard("OVERLAY_EXPANDED").empty());
  // The answer has no payload member.
  EXPECT_EQ(broadcast_payload("SET_OVERLAY_OK"), nullptr);
  EXPECT_EQ(saved("/overlay"), json({{"enabled", false}, {"showWpm", false}}));

  mark();
  // Re-enabling shows the window again; the position reaches the overlay as OVERLAY_POSITION's
  // "anchor".
  settings_page().send({{"type", "SET_OVERLAY_SETTINGS"}, {"payload", {{"enabled", true}, {"position", "top"}}}});
  EXPECT_TRUE(window_of(c.overlay_webview).visible);
  const auto positions = overlay_page().payloads("OVERLAY_POSITION");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["anchor"], "top");
  EXPECT_EQ(saved("/overlay/position"), "top");

  mark();
  // A non-string position is ignored: no message, the saved "top" stays, and the window keeps its
  // visibility.
  settings_page().send({{"type", "SET_OVERLAY_SETTINGS"}, {"payload", {{"position", 5}}}});
  EXPECT_TRUE(overlay_heard("OVERLAY_POSITION").empty());
  EXPECT_EQ(saved("/overlay/position"), "top");
  EXPECT_TRUE(window_of(c.overlay_webview).visible);
}

// The account token goes to these addresses.
TEST_F(HubSettingsTest, BackendUrlsAreHttpsOrPlainHttpToThisMachineOnly) {
  // The empty string is accepted as well.
  const std::vector<std::string> accepted = {"https://accounts.example.com", "http://127.0.0.1:8080",
                                             "http://localhost/v1", ""};
  // Refused: plain http to another host, a host that only begins with "localhost", a "localhost@"
  // user part in front of another host, and other schemes.
  const std::vector<std::string> refused = {"http://accounts.example.com", "http://localhost.example.com",
                                            "http://localhost@example.com", "ftp://127.0.0.1", "ws://127.0.0.1:9",
                                            "javascript:alert(1)"};
  start();
  for (const auto& url : accepted) {
    mark();
    // The non-string "url" is dropped: it reads back as null while "accountsUrl" is saved.
    settings_page().send({{"type", "SET_BACKEND_SETTINGS"}, {"payload", {{"accountsUrl", url}, {"url", 42}}}});
    // The full settings are pushed before the OK.
    EXPECT_EQ(settings_page().types().back(), "SET_BACKEND_SETTINGS_OK") << url;
    EXPECT_EQ(settings_page().types().front(), "ALL_SETTINGS") << url;
    EXPECT_EQ(broadcast_payload("SET_BACKEND_SETTINGS_OK")["backend"]["accountsUrl"], url);
    EXPECT_EQ(saved("/backend/accountsUrl"), url);
    EXPECT_EQ(saved("/backend/url"), nullptr);
  }
  for (const auto& url : refused) {
    mark();
    // A single bad field refuses the whole message: the valid "url" and "enabled" are not saved
    // either, so "/backend" stays as the last accepted case left it, {"accountsUrl": ""}.
    settings_page().send({{"type", "SET_BACKEND_SETTINGS"},
                          {"payload", {{"url", "https://stt.example.com"}, {"ttsUrl", url}, {"enabled", false}}}});
    const json payload = broadcast_payload("SET_BACKEND_SETTINGS_ERROR");
    // The error names the offending field.
    EXPECT_EQ(payload.value("field", ""), "ttsUrl") << url;
    EXPECT_FALSE(payload.value("message", "").empty());
    EXPECT_TRUE(settings_heard("ALL_SETTINGS").empty()) << url;
    EXPECT_EQ(saved("/backend"), json({{"accountsUrl", ""}})) << url;
  }
}

}  // namespace
