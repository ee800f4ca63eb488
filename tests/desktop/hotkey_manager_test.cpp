/*
 * Tests drive a HotkeyManager through the virtual desktop's keyboard and check two things: what it
 * reports to its callbacks, and what the focused application ends up receiving. The fixture
 * records every press and release as text such as "press speak". Its optional on_press hook lets a
 * test mark the hold recording as started, as the controller would. Most behaviour cases are data:
 * a ScriptCase lists bindings, the desk's starting state and a sequence of Steps, and
 * HotkeyManagerScript::play runs them in order while SCOPED_TRACE names the step that failed. The
 * remaining TEST_F cases cover conflicts, log text, disabled mode, capture, hold-to-talk
 * interception, tap timeouts and refusal, stop/start, and held-state queries.
 */
#include "desktop/hotkey_manager.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <utility>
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
  // Resets the shared desktop singleton so nothing from an earlier test leaks in. The report is
  // pushed before on_press runs, so a hook that changes the manager already has its own press in
  // reports.
  void SetUp() override {
    desk().reset();
    manager.set_callback([this](const std::string& action) {
      reports.push_back("press " + action);
      if (on_press) on_press(action);
    });
    manager.set_key_up_callback([this](const std::string& action) { reports.push_back("release " + action); });
  }
  // Releasing every key and waiting for delivery before stop() lets the manager see the releases
  // of keys a test left held. The final reset clears the singleton for the next test.
  void TearDown() override {
    keyboard().release_all();
    settle();
    manager.stop();
    desk().reset();
  }

  static os::Desktop& desk() { return os::Desktop::instance(); }
  static os::virtual_desktop::KeyboardDevice& keyboard() { return desk().keyboard(); }
  // An ASSERT inside a void helper only leaves the helper. Callers that must end the test on a
  // delivery timeout wrap it in ASSERT_NO_FATAL_FAILURE, as the script loop does around play.
  void settle() { ASSERT_TRUE(keyboard().wait_until_delivered()); }
  void bind(const std::string& action, const std::string& combo) {
    // The combo is streamed into the failure message. Like settle, a failure only returns from
    // this helper, so script bindings are wrapped in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(manager.set_hotkey(action, combo).ok) << combo;
  }
  // What reached the focused application, as "down F1" / "up F1" / "flags 59".
  Reports application_saw() {
    // Waiting first makes the list cover every key sent so far, not just those already processed.
    settle();
    Reports seen;
    for (const auto& e : keyboard().delivered()) {
      // Names come from the manager's own code-to-name mapping, so the expected strings in the
      // cases, such as "flags Key62", are exactly what that mapping returns.
      const std::string name = HotkeyManager::key_name_from_code(e.key_code);
      if (e.type == kb::EventType::key_down) seen.push_back("down " + name);
      if (e.type == kb::EventType::key_up) seen.push_back("up " + name);
      // Modifier keys arrive as flags_changed events, so a modifier-only combo shows up as "flags"
      // entries rather than down/up pairs.
      if (e.type == kb::EventType::flags_changed) seen.push_back("flags " + name);
    }
    return seen;
  }

  // A fresh manager per test. It is started only by tests that call start().
  HotkeyManager manager;
  Reports reports;
  // Empty unless a test installs it; SetUp's press callback calls it only when set.
  std::function<void(const std::string&)> on_press;
};

// The cases below are scripts: keys go down and up on the virtual keyboard,
// and the checks compare everything reported (or everything the focused
// application received) since the start. A check first waits until every
// key made so far has been delivered; `settle()` waits the same way where a
// later step, such as a binding, must not overtake the keys before it.
struct Step {
  // The verbs table in describe is indexed by these values, so a new kind must be added there in
  // the same position. The static_assert there checks only the count.
  enum class Kind { press, hold, release, release_all, tap, auto_repeat, duplicate, settle, bind, unbind, reports, saw };
  Kind kind;
  std::string keys{};   // a key, a chord "LCtrl+K", or the action of bind/unbind
  std::string combo{};  // bind only
  int count = 0;        // auto_repeat only
  Reports expected{};   // reports / saw only
};

// The builders fill Step in aggregate order (kind, keys, combo, count, expected), so reordering
// Step's fields would silently change what they build.
Step press(std::string key) { return {Step::Kind::press, std::move(key)}; }
Step hold(std::string chord) { return {Step::Kind::hold, std::move(chord)}; }
Step release(std::string key) { return {Step::Kind::release, std::move(key)}; }
Step release_all() { return {Step::Kind::release_all}; }
Step tap(std::string key) { return {Step::Kind::tap, std::move(key)}; }
// The empty combo is only there to reach count in aggregate order.
Step auto_repeat(std::string key, int count) { return {Step::Kind::auto_repeat, std::move(key), "", count}; }
Step duplicate(std::string key) { return {Step::Kind::duplicate, std::move(key)}; }
Step settle() { return {Step::Kind::settle}; }
Step bind(std::string action, std::string combo) { return {Step::Kind::bind, std::move(action), std::move(combo)}; }
Step unbind(std::string action) { return {Step::Kind::unbind, std::move(action)}; }
// The expected list is everything reported since the test began, not since the previous check.
Step expect_reports(Reports all_so_far) { return {Step::Kind::reports, "", "", 0, std::move(all_so_far)}; }
Step expect_application_saw(Reports all_so_far) { return {Step::Kind::saw, "", "", 0, std::move(all_so_far)}; }

struct ScriptCase {
  const char* name;
  // Bindings are applied after start(), and each failed bind ends the test.
  std::vector<std::pair<std::string, std::string>> bindings{};  // action, combo; bound once started
  std::vector<Step> script;
  // The desk before the manager starts.
  bool trusted = true;
  // Puts this program in front, so its own local monitors are the ones that see the keys.
  bool program_focused = false;
  // Hold-to-talk dictation: its release may be taken out of the stream.
  bool hold_intercept = false;
  // The press of voice_to_text marks the hold recording as started, as the
  // controller does once the recording really began.
  bool press_starts_recording = false;
};

// Builds the trace text for a step, e.g. bind("speak", "F2") reads "bind speak F2".
std::string describe(const Step& step) {
  // In the order of Step::Kind.
  static constexpr const char* verbs[] = {"press", "hold",   "release", "release_all", "tap",
                                          "auto_repeat", "duplicate", "settle", "bind", "unbind",
                                          "expect_reports", "expect_application_saw"};
  // Also relies on Kind::saw staying the last enumerator.
  static_assert(std::size(verbs) == static_cast<std::size_t>(Step::Kind::saw) + 1);
  std::string text = verbs[static_cast<int>(step.kind)];
  // Empty fields are skipped, so release_all and settle print as the bare verb.
  if (!step.keys.empty()) text += " " + step.keys;
  if (!step.combo.empty()) text += " " + step.combo;
  return text;
}

// Googletest prints a parameter through this overload in failure messages, so a case shows by name
// rather than as raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

// Fields left out keep their defaults: trusted, with no program in front and no hold interception.
// Worked example, first case: F1 goes down, five auto-repeats and a duplicate down follow, yet
// only one press is reported; the release adds one release report, and a later tap adds one more
// pair, for four reports in all. In ModifiersMustMatchExactly, the extra Alt blocks the press,
// while a CapsLock tap beforehand does not.
const std::vector<ScriptCase> script_cases = {
    {.name = "OnePressPerHoldDespiteRepeatsAndDuplicates",
     .bindings = {{"voice_to_text", "F1"}},
     .script = {press("F1"), auto_repeat("F1", 5), duplicate("F1"), expect_reports({"press voice_to_text"}),
                release("F1"), expect_reports({"press voice_to_text", "release voice_to_text"}),
                tap("F1"),
                expect_reports({"press voice_to_text", "release voice_to_text", "press voice_to_text",
                                "release voice_to_text"})}},

    {.name = "ModifiersMustMatchExactlyButCapsLockIsIgnored",
     .bindings = {{"speak", "Ctrl+Shift+K"}},
     .script = {hold("LCtrl+Shift+Alt+K"), release_all(), expect_reports({}),
                tap("CapsLock"), hold("RCtrl+Shift+K"), expect_reports({"press speak"})}},

    {.name = "ReleasingAnOrdinaryModifierAloneReportsNothing",
     .bindings = {{"speak", "Ctrl+Shift+K"}},
     .script = {hold("LCtrl+Shift+K"), release("Shift"), expect_reports({"press speak"}),
                release("K"), expect_reports({"press speak", "release speak"})}},

    {.name = "ControlReleaseEndsTheCombo",
     .bindings = {{"speak", "Ctrl+Shift+K"}},
     .script = {hold("Shift+RCtrl+K"), release("RCtrl"), expect_reports({"press speak", "release speak"})}},

    {.name = "LeftControlOnlyComboFiresWhenControlIsPressedLast",
     .bindings = {{"voice_to_text", "LCtrl+Shift"}},
     .script = {hold("LCtrl+Shift"), release_all(), expect_reports({}),
                hold("Shift+LCtrl"), expect_reports({"press voice_to_text"}),
                release("LCtrl"), expect_reports({"press voice_to_text", "release voice_to_text"})}},

    {.name = "RightControlOnlyComboIgnoresTheLeftKey",
     .bindings = {{"voice_to_text", "RCtrl"}},
     .script = {tap("LCtrl"), expect_reports({}),
                hold("RCtrl"), release("RCtrl"), expect_reports({"press voice_to_text", "release voice_to_text"})}},

    {.name = "WithBothControlKeysHeldTheFirstReleaseIsNotSeen",
     .bindings = {{"voice_to_text", "LCtrl"}},
     .script = {hold("LCtrl+RCtrl"), release("LCtrl"), expect_reports({"press voice_to_text"}),
                release("RCtrl"), expect_reports({"press voice_to_text", "release voice_to_text"})}},

    {.name = "SideSpecificAndAnySideBindingsFirstInNameOrderWins",
     .bindings = {{"alpha", "LCtrl+K"}, {"beta", "Ctrl+K"}},  // not a conflict: the sides differ
     .script = {hold("LCtrl+K"), release_all(), hold("RCtrl+K"), release_all(),
                expect_reports({"press alpha", "release alpha", "press beta", "release beta"})}},

    {.name = "BindingTakesEffectAtOnceWhileStarted",
     .script = {tap("F2"), settle(), bind("speak", "F2"), tap("F2"), settle(), unbind("speak"), tap("F2"),
                expect_reports({"press speak", "release speak"})}},

    {.name = "UntrustedGlobalMonitorsSeeNoOtherApplicationKeys",
     .bindings = {{"speak", "F2"}},
     .script = {tap("F2"), expect_reports({})},
     .trusted = false},

    {.name = "ProgramInFrontIsServedByTheLocalMonitorsOnce",
     .bindings = {{"speak", "Cmd+Shift+S"}},
     .script = {hold("Cmd+Shift+S"), release_all(), expect_reports({"press speak", "release speak"})},
     .program_focused = true},

    {.name = "HoldToTalkModifierReleaseOfAControlOnlyComboIsRemoved",
     .bindings = {{"voice_to_text", "RCtrl+Shift"}},
     .script = {hold("Shift+RCtrl"),
                release("Shift"),  // one of the combo's modifiers going up ends the hold
                release("RCtrl"), expect_application_saw({"flags Key56", "flags Key62", "flags Key62"}),
                expect_reports({"press voice_to_text", "release voice_to_text"})},
     .hold_intercept = true,
     .press_starts_recording = true},

    // The release passes when any hold condition is missing.
    {.name = "ReleasePassesInToggleMode",
     .bindings = {{"voice_to_text", "F1"}},
     .script = {tap("F1"), expect_application_saw({"down F1", "up F1"}),
                expect_reports({"press voice_to_text", "release voice_to_text"})},
     .hold_intercept = false,
     .press_starts_recording = true},

    {.name = "ReleasePassesWithoutAHoldRecording",
     .bindings = {{"voice_to_text", "F1"}},
     .script = {tap("F1"), expect_application_saw({"down F1", "up F1"}),
                expect_reports({"press voice_to_text", "release voice_to_text"})},
     .hold_intercept = true,
     .press_starts_recording = false},

    {.name = "ReleaseOfAnotherActionsKeyPassesWhileTheDictationIsHeld",
     .bindings = {{"voice_to_text", "F1"}, {"speak", "F2"}},
     .script = {press("F1"), tap("F2"), expect_application_saw({"down F1", "down F2", "up F2"})},
     .hold_intercept = true,
     .press_starts_recording = true},
};

class HotkeyManagerScript : public HotkeyManagerTest, public ::testing::WithParamInterface<ScriptCase> {
 protected:
  // Key steps use EXPECT, so a refused key is recorded but the script goes on; settle and bind can
  // stop the test through their ASSERTs.
  void play(const Step& step) {
    using K = Step::Kind;
    switch (step.kind) {
      case K::press: EXPECT_TRUE(keyboard().press(step.keys)) << step.keys; break;
      case K::hold: EXPECT_TRUE(keyboard().hold(step.keys)) << step.keys; break;
      case K::release: EXPECT_TRUE(keyboard().release(step.keys)) << step.keys; break;
      case K::release_all: keyboard().release_all(); break;
      case K::tap: EXPECT_TRUE(keyboard().tap(step.keys)) << step.keys; break;
      case K::auto_repeat: EXPECT_TRUE(keyboard().auto_repeat(step.keys, step.count)) << step.keys; break;
      case K::duplicate: EXPECT_TRUE(keyboard().deliver_duplicate(step.keys)) << step.keys; break;
      // The qualified call reaches the fixture's wait rather than the free Step builder of the
      // same name.
      case K::settle: HotkeyManagerTest::settle(); break;
      case K::bind: HotkeyManagerTest::bind(step.keys, step.combo); break;
      // Unbinding acts at once. A script that wants the earlier keys judged under the old binding
      // puts a settle step before it, as BindingTakesEffectAtOnceWhileStarted does.
      case K::unbind: manager.clear_hotkey(step.keys); break;
      case K::reports:
        // Waiting first keeps a late report from being missed by the comparison.
        HotkeyManagerTest::settle();
        EXPECT_EQ(reports, step.expected);
        break;
      case K::saw: EXPECT_EQ(application_saw(), step.expected); break;
    }
  }
};

TEST_P(HotkeyManagerScript, ReportsWhatTheScriptExpects) {
  const ScriptCase& c = GetParam();
  // The desk is arranged before start(), matching the ScriptCase fields that describe the desk
  // before the manager starts.
  if (!c.trusted) desk().accessibility().set_trusted(false);
  if (c.program_focused) keyboard().set_program_focused(true);
  manager.start();
  for (const auto& [action, combo] : c.bindings) ASSERT_NO_FATAL_FAILURE(HotkeyManagerTest::bind(action, combo));
  // Interception is enabled only after the bindings exist.
  if (c.hold_intercept) manager.set_voice_to_text_hold_intercept(true);
  if (c.press_starts_recording) {
    // Installed after start(). Each voice_to_text press marks the hold recording active, which is
    // one of the conditions for taking its release out of the stream.
    on_press = [this](const std::string& action) {
      if (action == "voice_to_text") manager.set_voice_to_text_hold_recording_active(true);
    };
  }
  for (std::size_t i = 0; i < c.script.size(); ++i) {
    // Steps are numbered from 1 in the trace.
    SCOPED_TRACE("step " + std::to_string(i + 1) + " of the script: " + describe(c.script[i]));
    ASSERT_NO_FATAL_FAILURE(play(c.script[i]));
  }
}

// Test names are taken from ScriptCase::name, so each must be unique and consist only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(HotkeyManager, HotkeyManagerScript, ::testing::ValuesIn(script_cases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(HotkeyManagerTest, ConflictingBindingIsRefusedNamingTheHolder) {
  bind("speak", "Ctrl+Shift+S");
  // The lower-case, space-separated text names the same combo as "Ctrl+Shift+S", so it is refused
  // as a conflict.
  const HotkeySetResult conflict = manager.set_hotkey("select_command", "ctrl + shift + s");
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.error, "Hotkey conflicts with existing action");
  EXPECT_EQ(conflict.conflicting_action, "speak");
  // A refused binding leaves the action unbound.
  EXPECT_EQ(manager.get_hotkey("select_command"), "");
  // Rebinding the same action to an equivalent combo in another order is not a conflict with
  // itself. get_hotkey then returns the text as it was given.
  EXPECT_TRUE(manager.set_hotkey("speak", "Shift+Ctrl+S").ok);
  EXPECT_EQ(manager.get_hotkey("speak"), "Shift+Ctrl+S");

  // An unknown token fails with its own error and leaves the previous binding in place.
  const HotkeySetResult invalid = manager.set_hotkey("speak", "Ctrl+Nope");
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.error, "Unsupported key token: Nope");
  EXPECT_EQ(invalid.conflicting_action, "");
  EXPECT_EQ(manager.get_hotkey("speak"), "Shift+Ctrl+S");
  manager.clear_hotkey("speak");
  EXPECT_EQ(manager.get_hotkey("speak"), "");
}

TEST_F(HotkeyManagerTest, BindingLogLines) {
  // Captures whatever the three calls write to stderr.
  const std::string log = ondrix::test::stderr_of([&] {
    manager.set_hotkey("speak", "RCtrl+Shift");
    manager.set_hotkey("quick_summarize", "Shift+RCtrl");
    manager.set_hotkey("x", "Ctrl");
  });
  EXPECT_NE(log.find("[HotkeyManager] set_hotkey OK: \"speak\" combo=\"RCtrl+Shift\" key_code=62 modifiers=0x60000 "
                     "ctrl_side=2 modifier_only=1\n"),
            std::string::npos)
      << log;
  // Shift+RCtrl names the same combo as speak's RCtrl+Shift, so the order of the tokens does not
  // avoid the conflict.
  EXPECT_NE(log.find("[HotkeyManager] set_hotkey CONFLICT for \"quick_summarize\" combo=\"Shift+RCtrl\" conflicts "
                     "with \"speak\"\n"),
            std::string::npos)
      << log;
  // A bare Ctrl is refused because a modifier-only combo needs a side-specific control key.
  EXPECT_NE(log.find("[HotkeyManager] set_hotkey FAILED for \"x\" combo=\"Ctrl\": Modifier-only hotkeys must "
                     "include LCtrl or RCtrl\n"),
            std::string::npos)
      << log;
}

TEST_F(HotkeyManagerTest, DisabledReportsNothingButCaptureStillWorks) {
  manager.start();
  bind("speak", "Shift+F5");
  // Disabling suppresses reports but, as the second half shows, not capture.
  manager.set_disabled(true);
  keyboard().hold("Shift+F5");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(reports.empty());

  std::vector<Reports> captured;
  // Capture still yields one token list for the chord while disabled, and still no press report.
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
  // A second start_capture replaces the first callback instead of adding to it.
  manager.start_capture([&](const std::vector<std::string>& tokens) { second.push_back(tokens); });
  EXPECT_TRUE(manager.is_capturing());
  keyboard().hold("Shift+F5");
  keyboard().release_all();
  keyboard().hold("RCtrl+Cmd+Grave");
  keyboard().release_all();
  settle();
  EXPECT_TRUE(first.empty());  // replaced by the second capture
  // Tokens are emitted per key down. Holding RCtrl first yields {"RCtrl"} on its own before the
  // full chord, and Grave appears under the manager's code-derived name.
  EXPECT_EQ(second, (std::vector<Reports>{{"Shift", "F5"}, {"RCtrl"}, {"RCtrl", "Cmd", "Key50"}}));
  EXPECT_TRUE(reports.empty());

  // Once capture stops, the same chord reports a press again. It is held without release, so only
  // the press is reported.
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
  // The application saw the press and its three repeats, but not the release.
  EXPECT_EQ(application_saw(), (Reports{"down F1", "down F1", "down F1", "down F1"}));
  EXPECT_EQ(keyboard().removed_by_taps(), 1u);
  // Intercepting the release clears the recording flag.
  EXPECT_FALSE(manager.voice_to_text_hold_recording_active());
  EXPECT_NE(log.find("[HotkeyManager] Intercepted hold-mode key release (key_code=122)\n"), std::string::npos);

  // The flag is spent: the next release passes (the press callback is gone).
  on_press = nullptr;
  keyboard().clear_delivered();
  keyboard().tap("F1");
  EXPECT_EQ(application_saw(), (Reports{"down F1", "up F1"}));
  // Two reports from the hold above plus the press and release of this tap.
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(HotkeyManagerTest, TimedOutTapIsReenabledAndKeepsIntercepting) {
  manager.start();
  bind("voice_to_text", "F1");
  manager.set_voice_to_text_hold_intercept(true);
  on_press = [this](const std::string&) { manager.set_voice_to_text_hold_recording_active(true); };
  // Simulates the system disabling the event tap. After settling, exactly one tap is active again.
  keyboard().time_out_event_taps();
  settle();
  EXPECT_EQ(keyboard().active_event_tap_count(), 1u);
  keyboard().tap("F1");
  // The re-enabled tap still removes the hold-mode release, so only the key down reaches the
  // application.
  EXPECT_EQ(application_saw(), Reports{"down F1"});
}

TEST_F(HotkeyManagerTest, WithoutATapMonitorsStillReportTheRelease) {
  struct Case {
    const char* name;
    bool trusted;
    os::virtual_desktop::KeyboardDevice::TapRefusal refusal;
  };
  using R = os::virtual_desktop::KeyboardDevice::TapRefusal;
  // Three ways to end up without an event tap: no accessibility trust, a refused tap, and a tap
  // without a run-loop source.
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
    // Without a tap nothing can be removed, so the release reaches the application even though
    // intercept and recording are both set. The monitors still report it.
    EXPECT_EQ(application_saw(), (Reports{"down F1", "up F1"})) << c.name;
    EXPECT_EQ(reports, (Reports{"press voice_to_text", "release voice_to_text"})) << c.name;
    // Stopping in each round makes the next start() rebuild monitors under the next refusal.
    manager.stop();
  }
}

TEST_F(HotkeyManagerTest, StopForgetsPressedKeysAndHoldFlagsButKeepsBindings) {
  manager.start();
  // The repeated start() must not add monitors; the count below is the same as after a single
  // start.
  manager.start();  // no second set of monitors
  EXPECT_EQ(keyboard().monitor_count(), 6u);
  bind("voice_to_text", "F1");
  manager.set_voice_to_text_hold_intercept(true);
  manager.set_voice_to_text_hold_recording_active(true);
  manager.set_disabled(false);
  keyboard().press("F1");
  settle();
  // Stopped while F1 is still down. Stop also clears both hold flags, as the next checks show.
  manager.stop();
  EXPECT_FALSE(manager.is_started());
  EXPECT_EQ(keyboard().monitor_count(), 0u);
  EXPECT_EQ(keyboard().event_tap_count(), 0u);
  EXPECT_FALSE(manager.voice_to_text_hold_intercept());
  EXPECT_FALSE(manager.voice_to_text_hold_recording_active());
  // A release after stop() is not reported.
  keyboard().release("F1");
  settle();
  EXPECT_EQ(reports, Reports{"press voice_to_text"});

  manager.start();
  keyboard().tap("F1");
  settle();
  // After restarting, the tap's press is reported as a new hold, because stop forgot that F1 had
  // been down.
  EXPECT_EQ(reports, (Reports{"press voice_to_text", "press voice_to_text", "release voice_to_text"}));
}

TEST_F(HotkeyManagerTest, HeldComboFollowsTheKeyState) {
  // No start() call in this test: the held checks pass on keyboard state alone.
  bind("voice_to_text", "LCtrl+Shift+Space");
  bind("speak", "RCtrl");
  EXPECT_FALSE(manager.is_hotkey_held("voice_to_text"));
  // RShift satisfies the any-side Shift of the combo.
  keyboard().hold("LCtrl+RShift+Space");
  EXPECT_TRUE(manager.is_hotkey_held("voice_to_text"));
  // The LCtrl being held does not count for speak's RCtrl.
  EXPECT_FALSE(manager.is_hotkey_held("speak"));
  EXPECT_FALSE(manager.is_hotkey_held("unbound"));
  keyboard().release("RShift");
  // Letting go of any one key of the combo ends the held state.
  EXPECT_FALSE(manager.is_hotkey_held("voice_to_text"));
  keyboard().press("RCtrl");
  EXPECT_TRUE(manager.is_hotkey_held("speak"));
}

}  // namespace
