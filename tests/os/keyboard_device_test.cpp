/*
 * Tests the virtual keyboard device owned by os::Desktop through its own script methods and the
 * os/keyboard.h API. Each test resets the desktop, drives keys by name with press, release, hold,
 * tap and auto_repeat, then waits for the main-loop deliveries and inspects event types, key codes
 * and flag bits. Event taps run first, newest first, and may remove an event; global and local
 * monitors and the focused application sink then see what is left. Teardown releases every held
 * key and waits before resetting, so no key or delivery carries into the next test.
 */
#include "os/virtual/keyboard_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/virtual/desktop.h"
#include "os/keyboard.h"
#include "os/main_loop.h"

namespace {

namespace kb = os::keyboard;
namespace key = kb::key;
namespace fl = kb::flag;
using kb::EventType;
using kb::KeyEvent;

// Covers the three key event types, so taps and monitors given this mask see every keyboard event.
constexpr uint64_t kAllKeyEvents = kb::event_mask_bit(EventType::key_down) |
                                   kb::event_mask_bit(EventType::key_up) |
                                   kb::event_mask_bit(EventType::flags_changed);

class KeyboardDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  // Releasing and waiting before the reset keeps held keys and pending deliveries from reaching
  // the next test.
  void TearDown() override {
    keyboard().release_all();
    keyboard().wait_until_delivered();
    os::Desktop::instance().reset();
  }
  os::virtual_desktop::KeyboardDevice& keyboard() { return os::Desktop::instance().keyboard(); }
  // Waits for queued deliveries before copying the list, so counts include every event sent so
  // far. A timed-out wait fails the test but still returns what arrived.
  std::vector<KeyEvent> delivered() {
    EXPECT_TRUE(keyboard().wait_until_delivered());
    return keyboard().delivered();
  }
};

TEST_F(KeyboardDeviceTest, ModifierKeysSendFlagsChangedWithTheirSideBits) {
  ASSERT_TRUE(keyboard().press("LCtrl"));
  ASSERT_TRUE(keyboard().press("RCtrl"));
  ASSERT_TRUE(keyboard().release("LCtrl"));
  ASSERT_TRUE(keyboard().release("RCtrl"));
  const auto events = delivered();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e.type, EventType::flags_changed);
  // Modifiers send flags_changed, not key_down; the left key reports key::control, and each side
  // has its own flag bit.
  EXPECT_EQ(events[0].key_code, key::control);
  EXPECT_EQ(events[0].flags, fl::non_coalesced | fl::control | fl::left_control);
  EXPECT_EQ(events[1].flags, fl::non_coalesced | fl::control | fl::left_control | fl::right_control);
  // Releasing one of two held Control keys leaves the Control bit set.
  EXPECT_EQ(events[2].key_code, key::control);
  EXPECT_EQ(events[2].flags, fl::non_coalesced | fl::control | fl::right_control);
  // The last release carries the right-side code and no modifier bits, only non_coalesced.
  EXPECT_EQ(events[3].key_code, key::right_control);
  EXPECT_EQ(events[3].flags, fl::non_coalesced);
}

TEST_F(KeyboardDeviceTest, KeysCarryHeldModifiersAndTheirOwnBits) {
  // Shift and Cmd go down first as two flags_changed events, so F5's key_down is events[2]. F5
  // adds secondary_fn, and Up adds numeric_pad and secondary_fn.
  ASSERT_TRUE(keyboard().hold("Shift+Cmd+F5"));
  ASSERT_TRUE(keyboard().release("F5"));
  ASSERT_TRUE(keyboard().hold("Up"));
  const auto events = delivered();
  // Five events: Shift, Cmd, F5 down, F5 up, Up down.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].type, EventType::key_down);
  EXPECT_EQ(events[2].key_code, key::f5);
  EXPECT_EQ(events[2].flags,
            fl::non_coalesced | fl::shift | fl::left_shift | fl::command | fl::left_command | fl::secondary_fn);
  EXPECT_EQ(events[3].type, EventType::key_up);
  EXPECT_EQ(events[4].flags & (fl::numeric_pad | fl::secondary_fn), fl::numeric_pad | fl::secondary_fn);
}

TEST_F(KeyboardDeviceTest, CapsLockTogglesOnEachPress) {
  keyboard().tap("CapsLock");
  keyboard().tap("A");
  keyboard().tap("CapsLock");
  keyboard().tap("A");
  const auto events = delivered();
  // Caps Lock reports its presses only: one flags-changed per press.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].type, EventType::flags_changed);
  // events[1] is A's key_down after the first press, so the lock bit is set; the second press at
  // events[3] clears it.
  EXPECT_TRUE(events[1].flags & fl::alpha_shift);
  EXPECT_EQ(events[3].type, EventType::flags_changed);
  EXPECT_FALSE(events[3].flags & fl::alpha_shift);
  EXPECT_FALSE(events[4].flags & fl::alpha_shift);
}

TEST_F(KeyboardDeviceTest, RepeatsAndDuplicatesOnlyForHeldOrdinaryKeys) {
  // K is not held, so there is nothing to repeat.
  EXPECT_FALSE(keyboard().auto_repeat("K"));
  keyboard().press("K");
  EXPECT_TRUE(keyboard().auto_repeat("K", 3));
  EXPECT_TRUE(keyboard().deliver_duplicate("K"));
  keyboard().press("Shift");
  EXPECT_FALSE(keyboard().auto_repeat("Shift"));
  // K is still down, so a second press is refused and sends nothing.
  EXPECT_FALSE(keyboard().press("K"));
  const auto events = delivered();
  // K down, three repeats, the duplicate (a plain key_down without the repeat mark) and Shift's
  // flags_changed: 6 events.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_FALSE(events[0].autorepeat);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(events[i].autorepeat) << i;
  EXPECT_EQ(events[4].type, EventType::key_down);
  EXPECT_FALSE(events[4].autorepeat);
}

TEST_F(KeyboardDeviceTest, ScriptNamesAndChords) {
  // Name lookup ignores case: "rCmd", "f20" and "space" all resolve.
  EXPECT_EQ(os::virtual_desktop::KeyboardDevice::code_for_name("space"), key::space);
  EXPECT_EQ(os::virtual_desktop::KeyboardDevice::code_for_name("rCmd"), key::right_command);
  EXPECT_EQ(os::virtual_desktop::KeyboardDevice::code_for_name("f20"), key::f20);
  EXPECT_FALSE(os::virtual_desktop::KeyboardDevice::code_for_name("Hyper"));
  // An unknown name or a key given twice refuses the whole chord, and none of its keys stays held.
  EXPECT_FALSE(keyboard().hold("LCtrl+Hyper"));
  EXPECT_FALSE(keyboard().hold("K+K"));
  EXPECT_FALSE(keyboard().is_held("LCtrl"));
  EXPECT_FALSE(keyboard().release("K"));
  EXPECT_TRUE(keyboard().hold("LCtrl+Shift+K"));
  EXPECT_TRUE(keyboard().is_held("k"));
  keyboard().release_all();
  const auto events = delivered();
  // Three downs from the chord, then three releases.
  ASSERT_EQ(events.size(), 6u);
  // Released most recent first.
  EXPECT_EQ(events[3].key_code, key::k);
  EXPECT_EQ(events[4].key_code, key::shift);
  EXPECT_EQ(events[5].key_code, key::control);
}

TEST_F(KeyboardDeviceTest, TapSeesEventsFirstAndMayRemoveThem) {
  std::vector<std::pair<EventType, kb::KeyCode>> seen;
  const auto tap = kb::create_event_tap(kb::event_mask_bit(EventType::key_up), [&](EventType type, const KeyEvent& e) {
    seen.emplace_back(type, e.key_code);
    // Returning false removes the event, here F1's key-up.
    return e.key_code != key::f1;
  });
  ASSERT_NE(tap, 0u);
  // Not yet in the main loop: it sees nothing.
  keyboard().tap("F2");
  ASSERT_TRUE(keyboard().wait_until_delivered());
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(kb::add_event_tap_to_main_loop(tap));
  // The F2 events from before the tap joined the loop are cleared, so only the next two taps are
  // counted.
  keyboard().clear_delivered();
  keyboard().tap("F1");
  keyboard().tap("F2");
  const auto events = delivered();
  ASSERT_EQ(seen.size(), 2u);  // key-ups only, by its mask
  // F1's key-up was removed, leaving F1 down, F2 down and F2 up.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].key_code, key::f1);
  EXPECT_EQ(events[0].type, EventType::key_down);
  EXPECT_EQ(events[1].key_code, key::f2);
  EXPECT_EQ(keyboard().removed_by_taps(), 1u);
  kb::remove_event_tap(tap);
  EXPECT_EQ(keyboard().event_tap_count(), 0u);
}

TEST_F(KeyboardDeviceTest, NewestTapRunsFirstAndARemovedEventSkipsTheRest) {
  std::vector<int> order;
  const auto older = kb::create_event_tap(kAllKeyEvents, [&](EventType, const KeyEvent&) {
    order.push_back(1);
    return true;
  });
  const auto newer = kb::create_event_tap(kAllKeyEvents, [&](EventType, const KeyEvent& e) {
    order.push_back(2);
    return e.type != EventType::key_up;
  });
  kb::add_event_tap_to_main_loop(older);
  kb::add_event_tap_to_main_loop(newer);
  keyboard().tap("A");
  ASSERT_TRUE(keyboard().wait_until_delivered());
  // The newer tap runs first for each event: key_down gives 2 then 1. The newer tap removes the
  // key_up, so the older never sees it.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 2}));
  kb::remove_event_tap(older);
  kb::remove_event_tap(newer);
}

TEST_F(KeyboardDeviceTest, TapsAreRefusedWithoutTrustOrWhenScripted) {
  // Without accessibility trust, creation fails and returns id 0.
  os::Desktop::instance().accessibility().set_trusted(false);
  EXPECT_EQ(kb::create_event_tap(kAllKeyEvents, [](EventType, const KeyEvent&) { return true; }), 0u);
  os::Desktop::instance().accessibility().set_trusted(true);
  keyboard().set_event_tap_refusal(os::virtual_desktop::KeyboardDevice::TapRefusal::creation);
  EXPECT_EQ(kb::create_event_tap(kAllKeyEvents, [](EventType, const KeyEvent&) { return true; }), 0u);
  // With this refusal the tap is created but cannot join the main loop. Its callback, which would
  // remove everything, never runs, so both A events arrive.
  keyboard().set_event_tap_refusal(os::virtual_desktop::KeyboardDevice::TapRefusal::run_loop_source);
  const auto tap = kb::create_event_tap(kAllKeyEvents, [](EventType, const KeyEvent&) { return false; });
  ASSERT_NE(tap, 0u);
  EXPECT_FALSE(kb::add_event_tap_to_main_loop(tap));
  keyboard().tap("A");
  EXPECT_EQ(delivered().size(), 2u);
  kb::remove_event_tap(tap);
}

TEST_F(KeyboardDeviceTest, TimedOutTapIsToldAndPassedOverUntilReenabled) {
  std::vector<EventType> seen;
  kb::EventTapId tap = 0;
  bool reenable = false;
  // The tap is declared first so the callback can capture its id by reference and re-enable
  // itself.
  tap = kb::create_event_tap(kAllKeyEvents, [&](EventType type, const KeyEvent&) {
    seen.push_back(type);
    if (type == EventType::tap_disabled_by_timeout && reenable) kb::set_event_tap_enabled(tap, true);
    return false;
  });
  kb::add_event_tap_to_main_loop(tap);
  // The timeout disables the tap and sends it one tap_disabled_by_timeout notice. The A events
  // then pass it by.
  keyboard().time_out_event_taps();
  keyboard().tap("A");
  EXPECT_EQ(delivered().size(), 2u);  // passed over while disabled
  EXPECT_EQ(seen, std::vector<EventType>{EventType::tap_disabled_by_timeout});
  EXPECT_FALSE(kb::is_event_tap_enabled(tap));

  kb::set_event_tap_enabled(tap, true);
  reenable = true;
  keyboard().clear_delivered();
  // This time the callback re-enables the tap inside the notice. The tap then sees A's down and up
  // and removes both, so nothing is delivered and removed_by_taps counts 2.
  keyboard().time_out_event_taps();
  keyboard().tap("A");
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(keyboard().removed_by_taps(), 2u);
  kb::remove_event_tap(tap);
}

TEST_F(KeyboardDeviceTest, GlobalMonitorsSeeOtherApplicationsKeysOnlyWhenTrusted) {
  int global = 0;
  int local = 0;
  // A global monitor sees keys sent to other applications. A local one sees only keys that reach
  // this program, so it gets nothing until the program is focused.
  const auto g = kb::add_global_monitor(kAllKeyEvents, [&](const KeyEvent&) { ++global; });
  const auto l = kb::add_local_monitor(kAllKeyEvents, [&](const KeyEvent&) {
    ++local;
    return true;
  });
  keyboard().tap("A");
  ASSERT_TRUE(keyboard().wait_until_delivered());
  // Down and up of one tap give 2.
  EXPECT_EQ(global, 2);
  EXPECT_EQ(local, 0);

  os::Desktop::instance().accessibility().set_trusted(false);
  keyboard().tap("A");
  ASSERT_TRUE(keyboard().wait_until_delivered());
  EXPECT_EQ(global, 2);
  // The list was not cleared, so 2 earlier events plus this tap's 2 make 4.
  EXPECT_EQ(delivered().size(), 4u);  // the application still gets its keys

  keyboard().set_program_focused(true);
  keyboard().tap("A");
  ASSERT_TRUE(keyboard().wait_until_delivered());
  EXPECT_EQ(local, 2);
  kb::remove_monitor(g);
  kb::remove_monitor(l);
  EXPECT_EQ(keyboard().monitor_count(), 0u);
}

TEST_F(KeyboardDeviceTest, LocalMonitorMaySwallowWhatReachesThisProgram) {
  keyboard().set_program_focused(true);
  // Returning false swallows B's events; A's two remain.
  const auto l = kb::add_local_monitor(kAllKeyEvents, [](const KeyEvent& e) { return e.key_code != key::b; });
  keyboard().tap("A");
  keyboard().tap("B");
  const auto events = delivered();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].key_code, key::a);
  kb::remove_monitor(l);
}

TEST_F(KeyboardDeviceTest, FocusedApplicationSinkGetsWhatPassed) {
  std::vector<KeyEvent> got;
  keyboard().set_focused_application_sink([&](const KeyEvent& e) { got.push_back(e); });
  keyboard().tap("A");
  ASSERT_TRUE(keyboard().wait_until_delivered());
  keyboard().set_focused_application_sink(nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, EventType::key_up);
}

TEST_F(KeyboardDeviceTest, SyntheticEventsPassTapsMarkedAndCountInTheKeyState) {
  std::vector<KeyEvent> tapped;
  const auto tap = kb::create_event_tap(kAllKeyEvents, [&](EventType, const KeyEvent& e) {
    tapped.push_back(e);
    return true;
  });
  kb::add_event_tap_to_main_loop(tap);
  keyboard().press("Shift");
  kb::post_key_event(key::shift, 0, false);  // released by a program, still held on the keyboard
  kb::post_key_event(key::command, fl::command, true);
  kb::post_key_event(key::c, fl::command, true);
  // is_key_down reflects synthetic key state as well as the keyboard's.
  EXPECT_TRUE(kb::is_key_down(key::c));
  // Shift stays down because the physical key is still held, even after the program posted its
  // release.
  EXPECT_TRUE(kb::is_key_down(key::shift));
  kb::post_key_event(key::c, fl::command, false);
  kb::post_key_event(key::command, 0, false);
  EXPECT_FALSE(kb::is_key_down(key::c));
  const auto events = delivered();
  // Shift's physical flags_changed, the synthetic Shift release, Command down, C down, C up and
  // Command up. Synthetic events also pass the tap, so it sees all six.
  ASSERT_EQ(events.size(), 6u);
  ASSERT_EQ(tapped.size(), 6u);
  EXPECT_FALSE(events[0].synthetic);
  EXPECT_TRUE(events[1].synthetic);
  EXPECT_EQ(events[1].type, EventType::flags_changed);
  EXPECT_EQ(events[3].type, EventType::key_down);
  EXPECT_EQ(events[3].flags, fl::command);  // exactly as given: the held Shift adds nothing
  EXPECT_EQ(events[4].type, EventType::key_up);
  kb::remove_event_tap(tap);
}

TEST_F(KeyboardDeviceTest, ResetDropsDeliveriesOfTheOldScenario) {
  keyboard().tap("A");
  // Reset with a delivery still pending: the count drops to 0 at once.
  os::Desktop::instance().reset();
  EXPECT_EQ(keyboard().undelivered(), 0u);
  // Posted work runs in order: once the marker ran, so did the stale delivery.
  bool marker = false;
  os::MainLoop::instance().post([&] { marker = true; });
  ASSERT_TRUE(os::MainLoop::instance().run_until([&] { return marker; }, std::chrono::seconds(2)));
  // The stale delivery ran but recorded nothing, and no key stayed down.
  EXPECT_TRUE(keyboard().delivered().empty());
  EXPECT_FALSE(kb::is_key_down(key::a));
}

}  // namespace
