// The virtual desktop's mouse, as the program sees it through os/mouse.h
// and os/window.h: moves, presses and drags anywhere on the screens, which
// monitors see them, which window receives them, and windows the system
// drags.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "os/mouse.h"
#include "os/window.h"

namespace {

using os::mouse::EventType;

// The four event types these tests make; a monitor with this mask sees all of them.
constexpr std::uint64_t kAll = os::mouse::event_mask_bit(EventType::left_down) |
                               os::mouse::event_mask_bit(EventType::left_up) |
                               os::mouse::event_mask_bit(EventType::moved) |
                               os::mouse::event_mask_bit(EventType::left_dragged);

// What one monitor saw: the type and where the event happened.
struct Seen {
  // What one monitor saw: the event's type and where it happened.
  EventType type;
  os::Point location;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class VirtualMouse : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override {
    // Monitors are removed before the reset; a test whose reset already removed them empties this
    // list itself.
    for (auto id : monitors_) os::mouse::remove_monitor(id);
    os::Desktop::instance().reset();
  }

  static os::virtual_desktop::MousePointer& mouse() { return os::Desktop::instance().mouse(); }

  // A global monitor sees events that reach no window of the program. A local monitor sees those
  // headed for one, and returning false swallows them, as `swallow_` chooses.
  void watch(std::uint64_t mask = kAll) {
    monitors_.push_back(os::mouse::add_global_monitor(
        mask, [this](const os::mouse::Event& event) { global_.push_back({event.type, event.location}); }));
    monitors_.push_back(os::mouse::add_local_monitor(mask, [this](const os::mouse::Event& event) {
      local_.push_back({event.type, event.location});
      return !swallow_;
    }));
  }

  // Higher levels are in front of lower ones. Within a level, the window shown last is in front.
  static os::WindowId shown_window(const os::Rect& frame, int level = 0) {
    os::WindowDescription description;
    description.content_rect = frame;
    description.level = level;
    const auto id = os::window::create(description);
    os::window::show_without_activating(id);
    return id;
  }

  std::vector<os::mouse::MonitorId> monitors_;
  std::vector<Seen> global_;
  std::vector<Seen> local_;
  bool swallow_ = false;
};

TEST_F(VirtualMouse, EventsOverNoWindowOfTheProgramReachOnlyTheGlobalMonitorsInOrder) {
  watch();
  mouse().move_to({100, 100});
  mouse().press();
  // Moves and presses change the state at once, while their events wait for delivery.
  EXPECT_EQ(os::mouse::pressed_buttons(), 1u);  // at once, before any delivery
  mouse().move_to({130, 90});
  mouse().release();
  EXPECT_EQ(os::mouse::pressed_buttons(), 0u);
  ASSERT_TRUE(mouse().wait_until_delivered());
  // A move with the button held arrives as left_dragged.
  const std::vector<Seen> expected = {{EventType::moved, {100, 100}},
                                      {EventType::left_down, {100, 100}},
                                      {EventType::left_dragged, {130, 90}},
                                      {EventType::left_up, {130, 90}}};
  EXPECT_EQ(global_, expected);
  EXPECT_TRUE(local_.empty());
  EXPECT_EQ(os::mouse::location(), (os::Point{130, 90}));
}

// What a handler read of the pointer and the buttons.
struct Read {
  os::Point location;
  std::uint32_t buttons;
  friend bool operator==(const Read&, const Read&) = default;
};

TEST_F(VirtualMouse, AHandlerReadsThePointerAndButtonAsTheyWereForItsEvent) {
  std::vector<Read> reads;
  monitors_.push_back(os::mouse::add_global_monitor(kAll, [&](const os::mouse::Event&) {
    reads.push_back({os::mouse::location(), os::mouse::pressed_buttons()});
  }));
  // The whole gesture is made before anything is delivered.
  mouse().drag({10, 10}, {30, 50}, 2);
  EXPECT_EQ(os::mouse::location(), (os::Point{30, 50}));
  ASSERT_TRUE(mouse().wait_until_delivered());
  // With two steps the drag gives five events: a move to the start, the press, a drag through the
  // midpoint (20, 30), a drag to the end and the release. Each handler reads the state as it was
  // for its own event, not the final (30, 50).
  const std::vector<Read> expected = {{{10, 10}, 0}, {{10, 10}, 1}, {{20, 30}, 1}, {{30, 50}, 1}, {{30, 50}, 0}};
  EXPECT_EQ(reads, expected);
}

TEST_F(VirtualMouse, APressOnAWindowStaysWithItUntilTheRelease) {
  watch();
  const auto window = shown_window({200, 200, 100, 100});
  std::vector<os::MouseEventKind> received;
  os::window::set_mouse_event_observer(window, [&](const os::MouseEvent& event) { received.push_back(event.kind); });

  mouse().drag({250, 250}, {600, 600}, 2);  // pressed inside, dragged far outside
  mouse().move_to({620, 620});
  ASSERT_TRUE(mouse().wait_until_delivered());

  // The move to the press point and the press itself are the window's; so
  // are the drags and the release outside it. The later move is not.
  const std::vector<EventType> local_types = {EventType::moved, EventType::left_down, EventType::left_dragged,
                                              EventType::left_dragged, EventType::left_up};
  std::vector<EventType> seen_types;
  for (const auto& seen : local_) seen_types.push_back(seen.type);
  EXPECT_EQ(seen_types, local_types);
  EXPECT_EQ(received.size(), local_types.size());
  EXPECT_EQ(global_, (std::vector<Seen>{{EventType::moved, {620, 620}}}));
  const auto deliveries = mouse().deliveries();
  // Five events of the drag plus the later move.
  ASSERT_EQ(deliveries.size(), 6u);
  // The release, at (600, 600), goes to the window that took the press.
  EXPECT_EQ(deliveries[4].window, window);
  // The later move, with no button held, belongs to no window.
  EXPECT_FALSE(deliveries[5].window.has_value());
}

TEST_F(VirtualMouse, APressOutsideAWindowsHitTestFallsThroughToWhatLiesBelow) {
  watch();
  const auto window = shown_window({0, 0, 400, 400});
  // Only the left half takes clicks.
  os::window::set_hit_test(window, [](os::Point local) { return local.x < 200; });
  mouse().click_at({300, 100});
  mouse().click_at({100, 100});
  ASSERT_TRUE(mouse().wait_until_delivered());
  const auto deliveries = mouse().deliveries();
  // Each click_at gives three deliveries, a move, a press and a release: deliveries 0–2 for (300,
  // 100) and 3–5 for (100, 100).
  ASSERT_EQ(deliveries.size(), 6u);
  // A move needs only the frame; a press needs the hit test, and the
  // release follows the press.
  EXPECT_EQ(deliveries[0].window, window);
  EXPECT_FALSE(deliveries[1].window.has_value());
  EXPECT_FALSE(deliveries[2].window.has_value());
  EXPECT_EQ(deliveries[4].window, window);
  EXPECT_EQ(deliveries[5].window, window);
}

TEST_F(VirtualMouse, TheFrontmostWindowTakesTheEvent) {
  const auto low = shown_window({0, 0, 300, 300});
  // Level 25 puts this window in front of both level-0 windows, whatever order they are shown in.
  const auto high = shown_window({100, 100, 300, 300}, /*level=*/25);
  const auto later = shown_window({0, 0, 150, 150});
  const std::pair<os::Point, os::WindowId> cases[] = {
      {{50, 50}, later}, {{120, 120}, high}, {{250, 50}, low}};
  for (const auto& [point, expected] : cases) {
    EXPECT_EQ(os::Desktop::instance().windows().window_under(point, os::MouseEventKind::left_down), expected);
  }
  // Without the high panel, the window shown last is in front.
  os::window::set_ignores_mouse_events(high, true);
  EXPECT_EQ(os::Desktop::instance().windows().window_under({120, 120}, os::MouseEventKind::left_down), later);
  os::window::hide(low);
  // With low hidden, no window is under the point and the result is empty.
  EXPECT_FALSE(os::Desktop::instance().windows().window_under({250, 50}, os::MouseEventKind::moved));
}

TEST_F(VirtualMouse, ALocalMonitorMaySwallowTheEventOnItsWayToTheWindow) {
  watch();
  const auto window = shown_window({0, 0, 400, 400});
  int window_saw = 0;
  os::window::set_mouse_event_observer(window, [&](const os::MouseEvent&) { ++window_saw; });
  swallow_ = true;
  mouse().click_at({10, 10});
  ASSERT_TRUE(mouse().wait_until_delivered());
  // The move, the press and the release.
  EXPECT_EQ(local_.size(), 3u);
  EXPECT_EQ(window_saw, 0);
  for (const auto& delivery : mouse().deliveries()) EXPECT_TRUE(delivery.swallowed);
}

TEST_F(VirtualMouse, MonitorsSeeOnlyTheirMaskAndNothingOnceRemoved) {
  std::vector<EventType> downs;
  const auto id = os::mouse::add_global_monitor(os::mouse::event_mask_bit(EventType::left_down),
                                                [&](const os::mouse::Event& event) { downs.push_back(event.type); });
  // A monitor with no handler is refused with id 0 and not counted.
  EXPECT_EQ(os::mouse::add_global_monitor(kAll, {}), 0u);
  EXPECT_EQ(mouse().monitor_count(), 1u);
  mouse().drag({10, 10}, {50, 50});
  ASSERT_TRUE(mouse().wait_until_delivered());
  // Only the press matches this monitor's mask.
  EXPECT_EQ(downs, std::vector<EventType>{EventType::left_down});

  // Removed while an event is already on its way: the handler stays silent.
  mouse().click_at({20, 20});
  // Removed after the click was made but before it was delivered.
  os::mouse::remove_monitor(id);
  ASSERT_TRUE(mouse().wait_until_delivered());
  EXPECT_EQ(downs.size(), 1u);
  EXPECT_EQ(mouse().monitor_count(), 0u);
}

TEST_F(VirtualMouse, TheSystemDragsAWindowWithThePointerUntilTheRelease) {
  const auto window = shown_window({100, 100, 200, 50});
  // A system drag needs the button to be held already.
  EXPECT_FALSE(os::window::perform_drag(window));  // no button held
  mouse().move_to({150, 120});
  mouse().press();
  ASSERT_TRUE(mouse().wait_until_delivered());
  ASSERT_TRUE(os::window::perform_drag(window));
  mouse().move_to({180, 160});
  ASSERT_TRUE(mouse().wait_until_delivered());
  // The frame follows the pointer's travel since the press: (180, 160) − (150, 120) = (30, 40),
  // moving (100, 100) to (130, 140).
  EXPECT_EQ(os::window::frame(window), (os::Rect{130, 140, 200, 50}));
  mouse().move_to({250, 100});
  mouse().release();
  mouse().move_to({900, 900});
  ASSERT_TRUE(mouse().wait_until_delivered());
  // (250, 100) − (150, 120) = (100, −20), giving (200, 80). The move to (900, 900) after the
  // release leaves the window where it is.
  EXPECT_EQ(os::window::frame(window), (os::Rect{200, 80, 200, 50}));
}

TEST_F(VirtualMouse, AResetDropsEventsStillOnTheirWay) {
  watch();
  mouse().click_at({5, 5});
  os::Desktop::instance().reset();
  EXPECT_EQ(mouse().undelivered(), 0u);
  EXPECT_FALSE(mouse().button_down());
  // The reset also releases the button and puts the pointer back at (720, 450).
  EXPECT_EQ(mouse().location(), (os::Point{720, 450}));
  bool drained = false;
  // Running the loop until a fresh task has run gives any event still queued its chance to reach
  // the monitors.
  os::MainLoop::instance().post([&] { drained = true; });
  ASSERT_TRUE(os::MainLoop::instance().run_until([&] { return drained; }, std::chrono::seconds(2)));
  EXPECT_TRUE(global_.empty());
  EXPECT_TRUE(mouse().deliveries().empty());
  monitors_.clear();  // the reset removed them
}

}  // namespace
