// Screens, the pointer and windows of the virtual desktop, as the program
// sees them through os/screen.h, os/mouse.h and os/window.h.

#include <gtest/gtest.h>

#include "os/virtual/desktop.h"
#include "os/mouse.h"
#include "os/screen.h"
#include "os/window.h"

namespace {

// The desktop is reset before and after each test, so every test starts with the single default
// screen, the pointer in its middle and no windows.
class VirtualWindows : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override { os::Desktop::instance().reset(); }

  // Screen 1 is 1440×900 at the origin with a menu bar. Screen 2, 1920×1080, sits directly to its
  // right, and its visible frame starts 40 up and is 40 shorter than its frame.
  static void two_screens() {
    os::Desktop::instance().screens().set_screens(
        {os::virtual_desktop::ScreenList::with_menu_bar(1, {0, 0, 1440, 900}), os::Screen{2, {1440, 0, 1920, 1080}, {1440, 40, 1920, 1040}}});
  }
  // Creates a window with the given content rectangle. The window may become key unless told
  // otherwise.
  static os::WindowId window_at(const os::Rect& rect, bool can_become_key = true) {
    os::WindowDescription description;
    description.content_rect = rect;
    description.can_become_key = can_become_key;
    return os::window::create(description);
  }
};

TEST_F(VirtualWindows, FreshDesktopHasOneScreenWithAMenuBarAndThePointerInItsMiddle) {
  const auto screens = os::screen::all();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (os::Rect{0, 0, 1440, 900}));
  // The menu bar takes 25 off the height, leaving 875 of 900.
  EXPECT_EQ(screens[0].visible_frame, (os::Rect{0, 0, 1440, 875}));
  // The pointer starts at the screen's centre: 1440/2 = 720 and 900/2 = 450.
  EXPECT_EQ(os::mouse::location(), (os::Point{720, 450}));
  EXPECT_EQ(os::screen::under_mouse()->id, screens[0].id);
}

TEST_F(VirtualWindows, ScreenUnderTheMouseFollowsThePointer) {
  two_screens();
  auto& mouse = os::Desktop::instance().mouse();
  // 1439.5 still lies on screen 1, while 1440 already belongs to screen 2. (1000, 950) lies above
  // screen 1's height of 900 and left of screen 2, and x = -1 lies left of everything, so both
  // fall on no screen.
  const std::pair<os::Point, std::optional<os::ScreenId>> cases[] = {
      {{10, 10}, 1},       {{1439.5, 899}, 1}, {{1440, 0}, 2},          {{3000, 1000}, 2},
      {{1000, 950}, std::nullopt},              {{-1, 5}, std::nullopt},
  };
  for (const auto& [point, id] : cases) {
    mouse.move_to(point);
    auto screen = os::screen::under_mouse();
    EXPECT_EQ(screen ? std::optional<os::ScreenId>(screen->id) : std::nullopt, id) << point.x << "," << point.y;
  }
  // The main screen stays screen 1 even though the pointer was last on no screen.
  EXPECT_EQ(os::screen::main()->id, 1u);
}

TEST_F(VirtualWindows, WindowBelongsToTheScreenHoldingMostOfIt) {
  two_screens();
  const auto window = window_at({1300, 100, 400, 300});  // 140 on the first, 260 on the second
  EXPECT_EQ(os::window::screen(window)->id, 2u);
  // At x = 1100, 340 of the window's 400 width lies on screen 1 and 60 on screen 2.
  os::window::set_frame_origin(window, {1100, 100});
  EXPECT_EQ(os::window::screen(window)->id, 1u);
  // Far off every screen, the window belongs to no screen.
  os::window::set_frame_origin(window, {-3000, -3000});
  EXPECT_FALSE(os::window::screen(window));
}

TEST_F(VirtualWindows, ARefusingPanelNeverBecomesKeyWhileAWindowDoes) {
  const auto window = window_at({0, 0, 100, 100});
  const auto panel = window_at({200, 0, 100, 100}, /*can_become_key=*/false);
  os::window::show(window);
  os::window::show(panel);
  EXPECT_TRUE(os::window::is_key(window));
  EXPECT_FALSE(os::window::is_key(panel));
  EXPECT_TRUE(os::window::is_visible(panel));
  // make_key is refused for the panel, and showing the panel without activating it leaves the key
  // window as it was.
  EXPECT_FALSE(os::Desktop::instance().windows().make_key(panel));
  os::window::show_without_activating(panel);
  EXPECT_EQ(os::Desktop::instance().windows().key_window(), window);
}

TEST_F(VirtualWindows, MiniaturisedWindowLeavesTheScreenUntilBroughtBack) {
  const auto window = window_at({0, 0, 100, 100});
  os::window::show(window);
  // A miniaturised window is hidden and loses key status. Deminiaturising makes it visible again.
  os::window::miniaturize(window);
  EXPECT_TRUE(os::window::is_miniaturized(window));
  EXPECT_FALSE(os::window::is_visible(window));
  EXPECT_FALSE(os::window::is_key(window));
  os::window::deminiaturize(window);
  EXPECT_TRUE(os::window::is_visible(window));
  EXPECT_FALSE(os::window::is_miniaturized(window));
}

TEST_F(VirtualWindows, MouseEventsGoThroughTheObserverThenTheHitTest) {
  const auto window = window_at({100, 100, 200, 50});
  auto& windows = os::Desktop::instance().windows();
  // A hidden window refuses events before any observer is set.
  EXPECT_FALSE(windows.send_mouse_event(window, os::MouseEventKind::left_down, {150, 120}));  // hidden
  os::window::show(window);
  std::vector<os::MouseEvent> seen;
  os::window::set_mouse_event_observer(window, [&](const os::MouseEvent& event) { seen.push_back(event); });
  // The hit test gets window-local points. The window's origin is (100, 100), so (150, 120)
  // becomes (50, 20) and is accepted, while (250, 120) becomes (150, 20) and is refused.
  os::window::set_hit_test(window, [](os::Point local) { return local.x < 100; });
  EXPECT_TRUE(windows.send_mouse_event(window, os::MouseEventKind::left_down, {150, 120}));
  // The observer still sees the refused left_up, so both events are recorded before the hit test
  // rejects one.
  EXPECT_FALSE(windows.send_mouse_event(window, os::MouseEventKind::left_up, {250, 120}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].location_in_window, (os::Point{50, 20}));
  EXPECT_EQ(seen[1].kind, os::MouseEventKind::left_up);
  os::window::set_ignores_mouse_events(window, true);
  // A window that ignores mouse events reaches neither the observer nor the hit test, so nothing
  // new is recorded.
  EXPECT_FALSE(windows.send_mouse_event(window, os::MouseEventKind::left_down, {150, 120}));
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(VirtualWindows, CentredWindowSitsInTheMiddleOfTheVisibleFrameSlightlyHigh) {
  const auto window = window_at({200, 200, 400, 275});
  // Centring in the 1440×875 visible frame gives x = (1440 − 400) / 2 = 520. y must lie above the
  // midpoint (875 − 275) / 2 = 300, while the top stays at or below 875.
  os::window::center(window);
  const auto frame = os::window::frame(window);
  EXPECT_EQ(frame.x, 520);
  EXPECT_GT(frame.y, (875 - 275) / 2.0);
  EXPECT_LE(frame.max_y(), 875);
}

TEST_F(VirtualWindows, ClosingAWindowReleasesItsWebViews) {
  const auto window = window_at({0, 0, 300, 200});
  os::WebViewConfiguration configuration;
  // A view that resizes with the window follows the new 500×100 content size.
  configuration.resizes_with_window = true;
  const auto view = os::web_view::create(window, {0, 0, 300, 200}, configuration);
  os::window::set_content_size(window, {500, 100});
  EXPECT_EQ(os::web_view::frame(view), (os::Rect{0, 0, 500, 100}));
  // Destroying the window releases its web view, so the view id no longer resolves.
  os::window::destroy(window);
  EXPECT_FALSE(os::Desktop::instance().web_views().get(view));
}

}  // namespace
