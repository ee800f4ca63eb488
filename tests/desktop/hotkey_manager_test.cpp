#include "desktop/hotkey_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_output.h"
#include "os/virtual/desktop.h"
#include "os/keyboard.h"

namespace {

using zunt::mac::HotkeyManager;
using zunt::mac::HotkeySetResult;
using Reports = std::vector<std::string>;
namespace kb = os::keyboard;

// A person at the virtual keyboard, and the manager listening to it.
class HotkeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk().reset();
    manager.set_callback([this](const std::string& action) {
      reports.push_back("press " + action);
      if (on_press) on_press(action);
    });
    manager.set_key_up_callback([this](const std::string& action) { reports.push_back("release " + action); });
  }
  void TearDown() override {
    keyboard().release_all();
    settle();
    manager.stop();
    desk().reset();
  }

  static os::Desktop& desk() { return os::Desktop::instance(); }
  static os::virtual_desktop::KeyboardDevice& keyboard() { return desk().keyboard(); }
  void settle() { ASSERT_TRUE(keyboard().wait_until_delivered()); }
  void bind(const std::string& action, const std::string& combo) {
    ASSERT_TRUE(manager.set_hotkey(action, combo).ok) << combo;
  }
  // What reached the focused application, as "down F1" / "up F1" / "flags 59".
  Reports application_saw() {
    settle();
    Reports seen;
    for (const auto& e : keyboard().delivered()) {
      const std::string name = HotkeyManager::key_name_from_code(e.key_code);
      if (e.type == kb::EventType::key_down) seen.push_back("down " + name);
      if (e.type == kb::EventType::key_up) seen.push_back("up " + name);
      if (e.type == kb::EventType::flags_changed) seen.push_back("flags " + name);
    }
    return seen;
  }

  HotkeyManager manager;
  Reports reports;
  std::function<void(const std::string&)> on_press;
};

TEST_F(HotkeyManagerTest, OnePressPerHoldDespiteRepeatsAndDuplicates) {
  manager.start();
  bind("voice_to_text", "F1");
  keyboard().press("F1");
  keyboard().auto_repeat("F1", 5);
  keyboard().deliver_duplicate("F1");
  settle();
  EXPECT_EQ(reports, Reports{"press voice_to_text"});
  keyboard().release("F1");
  settle();
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"}));
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(HotkeyManagerTest, ModifiersMustMatchExactlyButCapsLockIsIgnored) {
  manager.start();
  bind("speak", "Ctrl+Shift+K");
  keyboard().hold("LCtrl+Shift+Alt+K");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(reports.empty());
  keyboard().tap("CapsLock");
  keyboard().hold("RCtrl+Shift+K");
  settle();
  EXPECT_EQ(reports, Reports{"press speak"});
}

TEST_F(HotkeyManagerTest, ReleasingAnOrdinaryModifierAloneReportsNothing) {
  manager.start();
  bind("speak", "Ctrl+Shift+K");
  keyboard().hold("LCtrl+Shift+K");
  keyboard().release("Shift");
  settle();
  EXPECT_EQ(reports, Reports{"press speak"});
  keyboard().release("K");
  settle();
  EXPECT_EQ(reports, (Reports{"press speak", "release speak"}));
}

TEST_F(HotkeyManagerTest, ControlReleaseEndsTheCombo) {
  manager.start();
  bind("speak", "Ctrl+Shift+K");
  keyboard().hold("Shift+RCtrl+K");
  keyboard().release("RCtrl");
  settle();
  EXPECT_EQ(reports, (Reports{"press speak", "release speak"}));
}

TEST_F(HotkeyManagerTest, LeftControlOnlyComboFiresWhenControlIsPressedLast) {
  manager.start();
  bind("voice_to_text", "LCtrl+Shift");
  keyboard().hold("LCtrl+Shift");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(reports.empty());

  keyboard().hold("Shift+LCtrl");
  settle();
  EXPECT_EQ(reports, Reports{"press voice_to_text"});
  keyboard().release("LCtrl");
  settle();
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"}));
}

TEST_F(HotkeyManagerTest, RightControlOnlyComboIgnoresTheLeftKey) {
  manager.start();
  bind("voice_to_text", "RCtrl");
  keyboard().tap("LCtrl");
  settle();
  EXPECT_TRUE(reports.empty());
  keyboard().hold("RCtrl");
  keyboard().release("RCtrl");
  settle();
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"}));
}

TEST_F(HotkeyManagerTest, WithBothControlKeysHeldTheFirstReleaseIsNotSeen) {
  manager.start();
  bind("voice_to_text", "LCtrl");
  keyboard().hold("LCtrl+RCtrl");
  keyboard().release("LCtrl");
  settle();
  EXPECT_EQ(reports, Reports{"press voice_to_text"});
  keyboard().release("RCtrl");
  settle();
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"}));
}

TEST_F(HotkeyManagerTest, SideSpecificAndAnySideBindingsFirstInNameOrderWins) {
  manager.start();
  bind("alpha", "LCtrl+K");
  bind("beta", "Ctrl+K");  // not a conflict: the sides differ
  keyboard().hold("LCtrl+K");
  keyboard().release_all();
  keyboard().hold("RCtrl+K");
  keyboard().release_all();
  settle();
  EXPECT_EQ(reports, (Reports{"press alpha", "release alpha", "press beta", "release beta"}));
}

TEST_F(HotkeyManagerTest, ConflictingBindingIsRefusedNamingTheHolder) {
  bind("speak", "Ctrl+Shift+S");
  const HotkeySetResult conflict = manager.set_hotkey("select_command", "ctrl + shift + s");
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.error, "Hotkey conflicts with existing action");
  EXPECT_EQ(conflict.conflicting_action, "speak");
  EXPECT_EQ(manager.get_hotkey("select_command"), "");
  EXPECT_TRUE(manager.set_hotkey("speak", "Shift+Ctrl+S").ok);
  EXPECT_EQ(manager.get_hotkey("speak"), "Shift+Ctrl+S");

  const HotkeySetResult invalid = manager.set_hotkey("speak", "Ctrl+Nope");
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.error, "Unsupported key token: Nope");
  EXPECT_EQ(invalid.conflicting_action, "");
  EXPECT_EQ(manager.get_hotkey("speak"), "Shift+Ctrl+S");
  manager.clear_hotkey("speak");
  EXPECT_EQ(manager.get_hotkey("speak"), "");
}

TEST_F(HotkeyManagerTest, BindingLogLines) {
  const std::string log = ondrix::test::stderr_of([&] {
    manager.set_hotkey("speak", "RCtrl+Shift");
    manager.set_hotkey("quick_summarize", "Shift+RCtrl");
    manager.set_hotkey("x", "Ctrl");
  });
  EXPECT_NE(log.find("[HotkeyManager] set_hotkey OK: \"speak\" combo=\"RCtrl+Shift\" key_code=62 modifiers=0x60000 "
                     "ctrl_side=2 modifier_only=1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[HotkeyManager] set_hotkey CONFLICT for \"quick_summarize\" combo=\"Shift+RCtrl\" conflicts "
                     "with \"speak\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[HotkeyManager] set_hotkey FAILED for \"x\" combo=\"Ctrl\": Modifier-only hotkeys must "
                     "include LCtrl or RCtrl\n"),
            std::string::npos)
      << log;
}

TEST_F(HotkeyManagerTest, BindingTakesEffectAtOnceWhileStarted) {
  manager.start();
  keyboard().tap("F2");
  settle();
  bind("speak", "F2");
  keyboard().tap("F2");
  settle();
  manager.clear_hotkey("speak");
  keyboard().tap("F2");
  settle();
  EXPECT_EQ(reports, (Reports{"press speak", "release speak"}));
}

TEST_F(HotkeyManagerTest, DisabledReportsNothingButCaptureStillWorks) {
  manager.start();
  bind("speak", "Shift+F5");
  manager.set_disabled(true);
  keyboard().hold("Shift+F5");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(reports.empty());

  std::vector<Reports> captured;
  manager.start_capture([&](const std::vector<std::string>& tokens) { captured.push_back(tokens); });
  keyboard().hold("Shift+F5");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(captured, (std::vector<Reports>{{"Shift", "F5"}}));
}

TEST_F(HotkeyManagerTest, CaptureTurnsKeyDownsIntoTokensInsteadOfPresses) {
  manager.start();
  bind("speak", "Shift+F5");
  std::vector<Reports> first;
  std::vector<Reports> second;
  manager.start_capture([&](const std::vector<std::string>& tokens) { first.push_back(tokens); });
  manager.start_capture([&](const std::vector<std::string>& tokens) { second.push_back(tokens); });
  EXPECT_TRUE(manager.is_capturing());
  keyboard().hold("Shift+F5");
  keyboard().release_all();
  keyboard().hold("RCtrl+Cmd+Grave");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(first.empty());  // replaced by the second capture
  EXPECT_EQ(second, (std::vector<Reports>{{"Shift", "F5"}, {"RCtrl"}, {"RCtrl", "Cmd", "Key50"}}));
  EXPECT_TRUE(reports.empty());

  manager.stop_capture();
  EXPECT_FALSE(manager.is_capturing());
  keyboard().hold("Shift+F5");
  settle();
  EXPECT_EQ(reports, Reports{"press speak"});
}

TEST_F(HotkeyManagerTest, HoldToTalkReleaseIsRemovedFromTheStreamAndReportedOnce) {
  manager.start();
  ASSERT_TRUE(manager.is_event_tap_active());
  bind("voice_to_text", "F1");
  manager.set_voice_to_text_hold_intercept(true);
  // The controller marks the hold-started recording once the start succeeded.
  on_press = [this](const std::string&) { manager.set_voice_to_text_hold_recording_active(true); };
  ondrix::test::CapturedOutput captured;
  keyboard().press("F1");
  keyboard().auto_repeat("F1", 3);
  keyboard().release("F1");
  settle();
  const std::string log = captured.stop();
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"}));
  EXPECT_EQ(application_saw(), (Reports{"down F1", "down F1", "down F1", "down F1"}));
  EXPECT_EQ(keyboard().removed_by_taps(), 1u);
  EXPECT_FALSE(manager.voice_to_text_hold_recording_active());
  EXPECT_NE(log.find("[HotkeyManager] Intercepted hold-mode key release (key_code=122)\n"), std::string::npos);

  // The flag is spent: the next release passes (the press callback is gone).
  on_press = nullptr;
  keyboard().clear_delivered();
  keyboard().tap("F1");
  EXPECT_EQ(application_saw(), (Reports{"down F1", "up F1"}));
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(HotkeyManagerTest, HoldToTalkModifierReleaseOfAControlOnlyComboIsRemoved) {
  manager.start();
  bind("voice_to_text", "RCtrl+Shift");
  manager.set_voice_to_text_hold_intercept(true);
  on_press = [this](const std::string&) { manager.set_voice_to_text_hold_recording_active(true); };
  keyboard().hold("Shift+RCtrl");
  keyboard().release("Shift");  // one of the combo's modifiers going up ends the hold
  keyboard().release("RCtrl");
  EXPECT_EQ(application_saw(), (Reports{"flags Key56", "flags Key62", "flags Key62"}));
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"}));
}

TEST_F(HotkeyManagerTest, ReleasePassesWhenAnyHoldConditionIsMissing) {
  struct Case {
    const char* name;
    bool intercept;
    bool recording;
  };
  for (const Case c : {Case{"toggle mode", false, true}, Case{"no hold recording", true, false}}) {
    manager.start();
    bind("voice_to_text", "F1");
    manager.set_voice_to_text_hold_intercept(c.intercept);
    on_press = [&](const std::string&) { manager.set_voice_to_text_hold_recording_active(c.recording); };
    keyboard().clear_delivered();
    reports.clear();
    keyboard().tap("F1");
    EXPECT_EQ(application_saw(), (Reports{"down F1", "up F1"})) << c.name;
    EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"})) << c.name;
    manager.stop();
  }
  // Another action's key, while the dictation is held and recording.
  manager.start();
  bind("voice_to_text", "F1");
  bind("speak", "F2");
  manager.set_voice_to_text_hold_intercept(true);
  on_press = [&](const std::string& action) {
    if (action == "voice_to_text") manager.set_voice_to_text_hold_recording_active(true);
  };
  keyboard().clear_delivered();
  keyboard().press("F1");
  keyboard().tap("F2");
  EXPECT_EQ(application_saw(), (Reports{"down F1", "down F2", "up F2"}));
}

TEST_F(HotkeyManagerTest, TimedOutTapIsReenabledAndKeepsIntercepting) {
  manager.start();
  bind("voice_to_text", "F1");
  manager.set_voice_to_text_hold_intercept(true);
  on_press = [this](const std::string&) { manager.set_voice_to_text_hold_recording_active(true); };
  keyboard().time_out_event_taps();
  settle();
  EXPECT_EQ(keyboard().active_event_tap_count(), 1u);
  keyboard().tap("F1");
  EXPECT_EQ(application_saw(), Reports{"down F1"});
}

TEST_F(HotkeyManagerTest, WithoutATapMonitorsStillReportTheRelease) {
  struct Case {
    const char* name;
    bool trusted;
    os::virtual_desktop::KeyboardDevice::TapRefusal refusal;
  };
  using R = os::virtual_desktop::KeyboardDevice::TapRefusal;
  for (const Case c : {Case{"untrusted", false, R::none}, Case{"tap refused", true, R::creation},
                       Case{"no run-loop source", true, R::run_loop_source}}) {
    desk().accessibility().set_trusted(c.trusted);
    keyboard().set_event_tap_refusal(c.refusal);
    // Untrusted, global monitors see nothing of other applications: put
    // this program in front so that its local monitors see the keys.
    keyboard().set_program_focused(!c.trusted);
    manager.start();
    EXPECT_FALSE(manager.is_event_tap_active()) << c.name;
    EXPECT_EQ(keyboard().event_tap_count(), 0u) << c.name;
    bind("voice_to_text", "F1");
    manager.set_voice_to_text_hold_intercept(true);
    on_press = [this](const std::string&) { manager.set_voice_to_text_hold_recording_active(true); };
    reports.clear();
    keyboard().clear_delivered();
    keyboard().tap("F1");
    EXPECT_EQ(application_saw(), (Reports{"down F1", "up F1"})) << c.name;
    EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"})) << c.name;
    manager.stop();
  }
}

TEST_F(HotkeyManagerTest, UntrustedGlobalMonitorsSeeNoOtherApplicationKeys) {
  desk().accessibility().set_trusted(false);
  manager.start();
  bind("speak", "F2");
  keyboard().tap("F2");
  settle();
  EXPECT_TRUE(reports.empty());
}

TEST_F(HotkeyManagerTest, StopForgetsPressedKeysAndHoldFlagsButKeepsBindings) {
  manager.start();
  manager.start();  // no second set of monitors
  EXPECT_EQ(keyboard().monitor_count(), 6u);
  bind("voice_to_text", "F1");
  manager.set_voice_to_text_hold_intercept(true);
  manager.set_voice_to_text_hold_recording_active(true);
  manager.set_disabled(false);
  keyboard().press("F1");
  settle();
  manager.stop();
  EXPECT_FALSE(manager.is_started());
  EXPECT_EQ(keyboard().monitor_count(), 0u);
  EXPECT_EQ(keyboard().event_tap_count(), 0u);
  EXPECT_FALSE(manager.voice_to_text_hold_intercept());
  EXPECT_FALSE(manager.voice_to_text_hold_recording_active());
  keyboard().release("F1");
  settle();
  EXPECT_EQ(reports, Reports{"press voice_to_text"});

  manager.start();
  keyboard().tap("F1");
  settle();
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "press voice_to_text", "release voice_to_text"}));
}

TEST_F(HotkeyManagerTest, ProgramInFrontIsServedByTheLocalMonitorsOnce) {
  keyboard().set_program_focused(true);
  manager.start();
  bind("speak", "Cmd+Shift+S");
  keyboard().hold("Cmd+Shift+S");
  keyboard().release_all();
  settle();
  EXPECT_EQ(reports, (Reports{"press speak", "release speak"}));
}

TEST_F(HotkeyManagerTest, HeldComboFollowsTheKeyState) {
  bind("voice_to_text", "LCtrl+Shift+Space");
  bind("speak", "RCtrl");
  EXPECT_FALSE(manager.is_hotkey_held("voice_to_text"));
  keyboard().hold("LCtrl+RShift+Space");
  EXPECT_TRUE(manager.is_hotkey_held("voice_to_text"));
  EXPECT_FALSE(manager.is_hotkey_held("speak"));
  EXPECT_FALSE(manager.is_hotkey_held("unbound"));
  keyboard().release("RShift");
  EXPECT_FALSE(manager.is_hotkey_held("voice_to_text"));
  keyboard().press("RCtrl");
  EXPECT_TRUE(manager.is_hotkey_held("speak"));
}

}  // namespace
