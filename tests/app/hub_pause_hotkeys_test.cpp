// Pausing from the settings page, and binding, capturing, clearing and
// disabling hotkeys.

#include <gtest/gtest.h>

#include "tests/app/hub_test.h"

namespace {

using json = nlohmann::json;
using Keys = std::vector<std::string>;

// Tests the settings page's pause switch and hotkey messages against the keyboard helper and the
// status-bar menu. start writes the F1 and F4 bindings to the user settings before the controller
// starts, so every test begins from known hotkeys. TearDown releases any held keys and settles
// before the base teardown, so no key stays down into the next test. Results are checked on
// controller fields, replies and broadcasts, the hotkey manager and the saved settings file.
class HubPauseHotkeysTest : public ondrix::test::HubTest {
 protected:
  void TearDown() override {
    keyboard().release_all();
    settle();
    HubTest::TearDown();
  }
  void start() {
    write_user_settings({{"hotkeys", kBindings}});
    HubTest::start();
  }
  // Returns the title of the menu's pause entry, Pause or Resume, or an empty string when the
  // status item or the entry is absent, so a missing item fails the equality checks instead of
  // crashing.
  static std::string menu_pause_title() {
    const auto item = desk().status_bar().item();
    if (!item) return {};
    for (const auto& entry : item->entries) {
      if (entry.title == "Pause" || entry.title == "Resume") return entry.title;
    }
    return {};
  }

  // Refused or unknown changes must leave exactly this object in the saved hotkeys.
  const json kBindings = {{"voice_to_text", "F1"}, {"speak", "F4"}};
};

TEST_F(HubPauseHotkeysTest, PausedHotkeysStartNothingAndTheMenuBarAgrees) {
  start();
  auto& c = controller();
  settings_page().send({{"type", "SET_PAUSED"}, {"payload", {{"paused", true}}}});
  EXPECT_TRUE(c.runtime_paused);
  EXPECT_EQ(menu_pause_title(), "Resume");
  // The page receives the STATUS update before the OK reply.
  EXPECT_EQ(settings_page().types(), (std::vector<std::string>{"STATUS", "SET_PAUSED_OK"}));
  EXPECT_EQ(settings_page().payloads("STATUS")[0]["status"], "paused");
  EXPECT_EQ(broadcast_payload("SET_PAUSED_OK"), json({{"paused", true}}));

  // While paused, F1 starts no recording, and no recording state reaches the page.
  keyboard().press("F1");
  settle();
  EXPECT_FALSE(c.voice_to_text_feature.is_recording());
  EXPECT_TRUE(settings_page().received("RECORDING_STATE").empty());
  keyboard().release("F1");
  settle();
  // The pause lives in memory only: a restart always begins running.
  EXPECT_NE(saved("/runtime/paused"), true);

  // Anything but a JSON true resumes.
  for (const json& paused : {json(1), json("true"), json()}) {
    // Each round pauses again first, so every value is tested as a resume from the paused state;
    // the null case leaves the paused key out entirely.
    settings_page().send({{"type", "SET_PAUSED"}, {"payload", {{"paused", true}}}});
    mark();
    json payload = json::object();
    if (!paused.is_null()) payload["paused"] = paused;
    settings_page().send({{"type", "SET_PAUSED"}, {"payload", payload}});
    EXPECT_FALSE(c.runtime_paused) << paused;
    EXPECT_EQ(menu_pause_title(), "Pause");
    EXPECT_EQ(broadcast_payload("SET_PAUSED_OK"), json({{"paused", false}}));
  }
}

TEST_F(HubPauseHotkeysTest, RefusedBindingsBroadcastTheReasonAndKeepTheOldOne) {
  struct Case {
    json payload;
    std::string reason;
    std::string conflict;
  };
  // A combo already bound to another action names that action in conflictAction, and the other
  // refusals send it empty; the ? default tells an empty value apart from an absent key.
  const std::vector<Case> cases = {
      {{{"action", "speak"}, {"combo", "F1"}}, "Hotkey conflicts with existing action", "voice_to_text"},
      {{{"action", "speak"}, {"combo", "A"}}, "Single keys without modifiers are not allowed (except F-keys)", ""},
      {{{"action", "speak"}}, "Empty hotkey", ""},
  };
  start();
  auto& c = controller();
  for (const auto& test : cases) {
    mark();
    settings_page().send({{"type", "SET_HOTKEY"}, {"payload", test.payload}});
    const json payload = broadcast_payload("SET_HOTKEY_ERROR");
    EXPECT_EQ(payload.value("reason", ""), test.reason) << test.payload;
    EXPECT_EQ(payload.value("conflictAction", "?"), test.conflict) << test.payload;
    // The reason is sent in its own field, not under message.
    EXPECT_FALSE(payload.contains("message"));
    EXPECT_EQ(c.hotkey_manager.get_hotkey("speak"), "F4");
    EXPECT_EQ(saved("/hotkeys"), kBindings);
  }
}

// Page text becomes part of the key "hotkeys.<action>": an empty action
// would address the whole hotkeys object, a dotted one a path below a
// binding. Only the actions the controller binds get through.
TEST_F(HubPauseHotkeysTest, OnlyKnownActionsAreBoundOrCleared) {
  // Covers an empty or absent action, a dotted path, an action the controller does not bind, and
  // clears with no payload, an empty action or a dotted one.
  const std::vector<json> messages = {
      {{"type", "SET_HOTKEY"}, {"payload", {{"action", ""}, {"combo", "LCtrl+Shift+K"}}}},
      {{"type", "SET_HOTKEY"}, {"payload", {{"combo", "LCtrl+Shift+K"}}}},
      {{"type", "SET_HOTKEY"}, {"payload", {{"action", "voice_to_text.combo"}, {"combo", "F2"}}}},
      {{"type", "SET_HOTKEY"}, {"payload", {{"action", "launch_rocket"}, {"combo", "F2"}}}},
      {{"type", "CLEAR_HOTKEY"}},
      {{"type", "CLEAR_HOTKEY"}, {"payload", {{"action", ""}}}},
      {{"type", "CLEAR_HOTKEY"}, {"payload", {{"action", "speak.combo"}}}},
  };
  start();
  auto& c = controller();
  for (const auto& message : messages) {
    mark();
    settings_page().send(message);
    const std::string type = message["type"];
    const json payload = broadcast_payload(type + "_ERROR");
    // The text is searched in the whole payload, so it may sit under any field.
    EXPECT_NE(payload.dump().find("Unknown hotkey action"), std::string::npos) << message;
    EXPECT_TRUE(settings_heard(type + "_OK").empty()) << message;
    // Both the in-memory store and the saved file are compared, since a bad key could change
    // either one.
    EXPECT_EQ(c.settings_store.all()["hotkeys"], kBindings) << message;
    EXPECT_EQ(saved("/hotkeys"), kBindings) << message;
    EXPECT_EQ(c.hotkey_manager.get_hotkey("voice_to_text"), "F1");
    EXPECT_EQ(c.hotkey_manager.get_hotkey("speak"), "F4");
  }
}

TEST_F(HubPauseHotkeysTest, CaptureStreamsThePressedKeysToTheSettingsPageUntilTheBinding) {
  start();
  auto& c = controller();
  const std::vector<json> started = {{{"type", "CAPTURE_STARTED"}, {"payload", {{"action", "speak"}}}}};
  // Starting a capture is answered on the overlay page that asked, with CAPTURE_STARTED naming the
  // action.
  EXPECT_EQ(overlay_page().send({{"type", "START_HOTKEY_CAPTURE"}, {"payload", {{"action", "speak"}}}}), started);
  ASSERT_TRUE(keyboard().hold("LCtrl+Shift+K"));
  settle();
  keyboard().release_all();
  settle();
  // The previews grow as keys go down: the first holds only LCtrl and the last the full chord.
  // They go only to the settings page, even though the overlay started the capture.
  const auto previews = settings_page().payloads("CAPTURE_PREVIEW");
  ASSERT_FALSE(previews.empty());
  EXPECT_EQ(previews.front()["keys"], json(Keys{"LCtrl"}));
  EXPECT_EQ(previews.back()["keys"], json(Keys{"LCtrl", "Shift", "K"}));
  EXPECT_TRUE(overlay_heard("CAPTURE_PREVIEW").empty());

  mark();
  // Binding the captured combo ends the capture, so the later F5 tap produces no preview.
  settings_page().send({{"type", "SET_HOTKEY"}, {"payload", {{"action", "speak"}, {"combo", "LCtrl+Shift+K"}}}});
  EXPECT_FALSE(c.hotkey_manager.is_capturing());
  EXPECT_EQ(broadcast_payload("SET_HOTKEY_OK"), json({{"action", "speak"}, {"combo", "LCtrl+Shift+K"}}));
  EXPECT_EQ(saved("/hotkeys/speak"), "LCtrl+Shift+K");
  ASSERT_TRUE(keyboard().tap("F5"));
  settle();
  EXPECT_TRUE(settings_heard("CAPTURE_PREVIEW").empty());

  // A refused binding ends the capture too.
  settings_page().send({{"type", "START_HOTKEY_CAPTURE"}});
  // This capture was started with no payload, and a refused binding still stops it.
  settings_page().send({{"type", "SET_HOTKEY"}, {"payload", {{"action", "speak"}, {"combo", "A"}}}});
  EXPECT_FALSE(c.hotkey_manager.is_capturing());
}

TEST_F(HubPauseHotkeysTest, ClearingAndDisablingAreSaved) {
  start();
  auto& c = controller();
  // Clearing saves an empty string rather than removing the key.
  settings_page().send({{"type", "CLEAR_HOTKEY"}, {"payload", {{"action", "speak"}}}});
  EXPECT_EQ(broadcast_payload("CLEAR_HOTKEY_OK"), json({{"action", "speak"}}));
  EXPECT_EQ(c.hotkey_manager.get_hotkey("speak"), "");
  EXPECT_EQ(saved("/hotkeys/speak"), "");

  settings_page().send({{"type", "SET_HOTKEYS_DISABLED"}, {"payload", {{"disabled", true}}}});
  EXPECT_TRUE(c.hotkey_manager.is_disabled());
  EXPECT_EQ(saved("/hotkeysDisabled"), true);
  mark();
  // Only a JSON true disables: the string yes re-enables the hotkeys, and the saved value becomes
  // false.
  settings_page().send({{"type", "SET_HOTKEYS_DISABLED"}, {"payload", {{"disabled", "yes"}}}});
  EXPECT_FALSE(c.hotkey_manager.is_disabled());
  EXPECT_EQ(broadcast_payload("SET_HOTKEYS_DISABLED_OK"), json({{"disabled", false}}));
  EXPECT_EQ(saved("/hotkeysDisabled"), false);
}

}  // namespace
