/*
 * Checks the web-view host against the virtual desktop that WebViewTest resets for each test. Each
 * test creates a WebViewHost, often runs the main loop until its page has loaded, and then reads
 * back the window and page records that the desktop kept. The tests cover settings windows and
 * overlay panels field by field, the page and resources served through the scheme, navigation
 * blocking, anchoring to the screen under the mouse, hit regions and the mouse events they filter,
 * recreate, and plain, centred and animated resizes. The desktop's origin is at the bottom left,
 * so a window's top edge is y plus height, while page coordinates count down from that edge.
 */
#include "desktop/web_view_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/captured_output.h"
#include "desktop/web_view_scripts.h"
#include "os/application.h"
#include "tests/desktop/web_view_test_support.h"

namespace {

using ondrix::test::run_main_for;
using ondrix::test::run_main_until;
using zunt::mac::WebViewHost;
using zunt::mac::WebViewOptions;
using namespace std::chrono_literals;

// Adds two shortcuts to the shared fixture so each test can read the desktop's record of a host's
// window and set up a known screen.
class WebViewWindows : public ondrix::test::WebViewTest {
 protected:
  // Needs a created host, because it dereferences the record looked up for host.window() and
  // returns a copy of it.
  static os::virtual_desktop::WindowRecord window_of(const WebViewHost& host) {
    return *os::Desktop::instance().windows().get(host.window());
  }
  // Replaces every screen with one screen, id 7. Anchoring works from the visible rectangle, not
  // the full frame.
  static void use_screen(const os::Rect& frame, const os::Rect& visible) {
    os::Desktop::instance().screens().set_screens({os::Screen{7, frame, visible}});
  }
};

// Only the title is set, so the size, the hidden state and the centring come from the defaults of
// WebViewOptions and the host.
TEST_F(WebViewWindows, SettingsWindowIsAnOrdinaryTitledWindowCentredAndHidden) {
  WebViewHost host;
  WebViewOptions options;
  options.title = "Ondrix Settings";
  create_loaded(host, options);

  const auto window = window_of(host);
  EXPECT_EQ(window.description.title, "Ondrix Settings");
  EXPECT_FALSE(window.description.panel);
  EXPECT_TRUE(window.description.can_become_key);
  EXPECT_EQ(window.description.style, (os::WindowStyle{true, true, true, true, false, false}));
  EXPECT_FALSE(window.description.released_when_closed);
  EXPECT_EQ(window.description.level, 0);
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(window.frame.width, 1000);
  EXPECT_EQ(window.frame.height, 700);
  // With the default single 1440-point screen and a width of 1000, x must be 220, because 220 +
  // 1000 / 2 = 720.
  EXPECT_DOUBLE_EQ(window.frame.x + window.frame.width / 2, 720);  // centred on the 1440-point screen

  // The page fills the window's content from the origin and is set to follow the window's size.
  const auto page = pages().get(host.web_view());
  EXPECT_EQ(page->window, host.window());
  EXPECT_EQ(page->frame, (os::Rect{0, 0, 1000, 700}));
  EXPECT_TRUE(page->resizes_with_window);
  EXPECT_TRUE(page->draws_background);
  EXPECT_FALSE(page->accepts_first_mouse);
  EXPECT_EQ(page->url, "zunt-app://localhost/index.html");
  // Only two user scripts are injected here, bridge first and console capture second; an overlay
  // adds a third, as the overlay test shows.
  ASSERT_EQ(page->user_scripts.size(), 2u);
  EXPECT_EQ(page->user_scripts[0].source, zunt::mac::web_view_scripts::kBridge);
  EXPECT_EQ(page->user_scripts[1].source, zunt::mac::web_view_scripts::kConsoleCapture);
  for (const auto& script : page->user_scripts) {
    EXPECT_TRUE(script.at_document_start);
    EXPECT_TRUE(script.main_frame_only);
  }
  EXPECT_EQ(page->message_handlers, std::vector<std::string>{"zunt"});
}

// Builds one window for each pair of decorated and resizable flags and compares the style and the
// three title flags against a table.
TEST_F(WebViewWindows, StyleFollowsDecorationAndResizability) {
  struct Case {
    bool decorated, resizable;
    os::WindowStyle style;
    bool title_hidden;
  };
  // Reading the table: resizable switches only the fourth style field. Undecorated clears the
  // second field, sets the fifth, and turns on title_hidden, titlebar_transparent and
  // standard_buttons_hidden together.
  const Case cases[] = {
      {true, true, {true, true, true, true, false, false}, false},
      {true, false, {true, true, true, false, false, false}, false},
      {false, true, {true, false, true, true, true, false}, true},
      {false, false, {true, false, true, false, true, false}, true},
  };
  for (const auto& c : cases) {
    WebViewHost host;
    WebViewOptions options;
    options.decorated = c.decorated;
    options.resizable = c.resizable;
    ASSERT_TRUE(host.create(options, {}));
    const auto window = window_of(host);
    EXPECT_EQ(window.description.style, c.style) << c.decorated << c.resizable;
    EXPECT_EQ(window.description.title_hidden, c.title_hidden);
    EXPECT_EQ(window.description.titlebar_transparent, c.title_hidden);
    EXPECT_EQ(window.description.standard_buttons_hidden, c.title_hidden);
  }
}

// Uses overlay_options, which are transparent, always on top, overlay, not resizable and not
// decorated, at 400 x 120.
TEST_F(WebViewWindows, OverlayIsATransparentNonActivatingPanelThatNeverTakesFocus) {
  WebViewHost host;
  create_loaded(host, overlay_options());
  const auto window = window_of(host);
  EXPECT_TRUE(window.description.panel);
  EXPECT_FALSE(window.description.can_become_key);
  EXPECT_EQ(window.description.style, (os::WindowStyle{false, false, false, false, false, true}));
  EXPECT_TRUE(window.description.floating_panel);
  EXPECT_TRUE(window.description.becomes_key_only_if_needed);
  EXPECT_TRUE(window.description.accepts_mouse_moved_events);
  EXPECT_EQ(window.description.level, 25);
  EXPECT_EQ(window.description.collection_behavior, (os::CollectionBehavior{true, true, true}));
  EXPECT_FALSE(window.description.opaque);
  EXPECT_TRUE(window.description.clear_background);
  EXPECT_FALSE(window.description.has_shadow);

  const auto page = pages().get(host.web_view());
  EXPECT_EQ(page->url, "zunt-app://localhost/index.html?window=overlay");
  EXPECT_FALSE(page->draws_background);
  EXPECT_TRUE(page->accepts_first_mouse);
  // The third script is the only one set per window type, and it matches the ?window=overlay query
  // of the page URL.
  ASSERT_EQ(page->user_scripts.size(), 3u);
  EXPECT_EQ(page->user_scripts[2].source, "window.__ZUNT_WINDOW_TYPE__ = 'overlay';");

  // The activation count is read before show, so that an equal count afterwards shows the overlay
  // appeared without activating the application.
  const int activations = os::Application::shared().activation_count_for_testing();
  host.show();
  EXPECT_TRUE(host.is_visible());
  EXPECT_FALSE(os::window::is_key(host.window()));
  // make_key returning false means that even an explicit request, like the one a click would make,
  // cannot give the panel key status.
  EXPECT_FALSE(os::Desktop::instance().windows().make_key(host.window()));  // a click cannot make it key either
  EXPECT_EQ(os::Application::shared().activation_count_for_testing(), activations);
}

// The page is requested first, then style.css from the head, then app.js from the body: the order
// in which the fixture's index.html names them.
TEST_F(WebViewWindows, PageAndItsResourcesAreServedThroughTheScheme) {
  WebViewHost host;
  ondrix::test::CapturedOutput captured;
  create_loaded(host, WebViewOptions{});
  const std::string log = captured.stop();
  const auto requests = pages().get(host.web_view())->requests;
  // Three requests exactly, so nothing beyond the page and its two resources was fetched.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].url, "zunt-app://localhost/index.html");
  EXPECT_EQ(requests[1].url, "zunt-app://localhost/style.css");
  EXPECT_EQ(requests[1].response.headers.at("Content-Type"), "text/css");
  EXPECT_EQ(requests[2].url, "zunt-app://localhost/app.js");
  EXPECT_EQ(requests[2].response.body, "console.log('hello');");
  EXPECT_NE(log.find("[WebViewHost] Page loaded: zunt-app://localhost/index.html\n"), std::string::npos);
}

// Switches to the real source tree, whose interface folder replaces the fixture's. TearDown
// restores the previous working directory.
TEST_F(WebViewWindows, BundledInterfacePageLoadsFromTheSourceTree) {
  std::filesystem::current_path(ONDRIX_SOURCE_DIR);
  WebViewHost host;
  create_loaded(host, overlay_options());
  const auto requests = pages().get(host.web_view())->requests;
  for (const auto& request : requests) EXPECT_FALSE(request.failed()) << request.url;
  EXPECT_EQ(requests.size(), 3u);  // the page, its stylesheet and its script
}

// Without index.html, create must fail before it makes a window or a web view, and it must leave
// the host usable for a later recreate.
TEST_F(WebViewWindows, CreateFailsCleanlyWithoutInterfaceFolder) {
  std::filesystem::remove(ui_ / "index.html");
  WebViewHost host;
  ondrix::test::CapturedOutput captured;
  EXPECT_FALSE(host.create(WebViewOptions{}, {}));
  const std::string log = captured.stop();
  // The path appears in quotes because a std::filesystem::path written to a stream is quoted.
  EXPECT_EQ(log, "[WebViewHost] UI not found at: \"" + ui_.string() + "\"\n");
  EXPECT_FALSE(host.is_created());
  EXPECT_TRUE(os::Desktop::instance().windows().windows().empty());
  EXPECT_TRUE(pages().web_views().empty());
  // Every operation is a no-op without a window.
  host.show();
  host.snap_to_anchor("top");
  host.set_hit_region(0, 0, 10, 10);
  host.send_message({{"type", "X"}});
  // Seeded with 5 so that the zeros checked below prove get_position writes its outputs even when
  // there is no window.
  int x = 5, y = 5;
  host.get_position(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(host.is_visible());
  EXPECT_FALSE(host.contains_hit_region_screen_point(720, 450));

  // Once the pages are there, rebuilding with the stored options works.
  ondrix::test::write_text(ui_ / "index.html", "<html></html>");
  // recreate uses the options that the failed create stored, so it succeeds once index.html exists
  // again.
  EXPECT_TRUE(host.recreate());
}

// Sends one external navigation and one navigation in the app scheme to an unknown-looking host.
// Only the external one is cancelled.
TEST_F(WebViewWindows, ExternalNavigationIsBlockedAndLoggedWhileAppNavigationProceeds) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{});
  ondrix::test::CapturedOutput captured;
  pages().navigate(host.web_view(), "https://example.com/phish");
  pages().navigate(host.web_view(), "zunt-app://app/index.html");
  // Two loads means the initial page plus the app-scheme navigation. The blocked navigation never
  // loads, so it adds nothing.
  ASSERT_TRUE(run_main_until([&] { return pages().get(host.web_view())->pages_loaded == 2; }));
  const std::string log = captured.stop();
  const auto page = pages().get(host.web_view());
  EXPECT_EQ(page->cancelled_navigations, std::vector<std::string>{"https://example.com/phish"});
  EXPECT_EQ(page->url, "zunt-app://app/index.html");
  EXPECT_NE(log.find("[WebViewHost] Blocking external navigation: https://example.com/phish\n"), std::string::npos);
}

// A navigation to a file that does not exist fails. The page already shown must stay, and the
// failure must be logged.
TEST_F(WebViewWindows, FailedPageLoadKeepsThePageAndIsLogged) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{});
  ondrix::test::CapturedOutput captured;
  pages().navigate(host.web_view(), "zunt-app://localhost/gone.html");
  // The fourth request is the one for gone.html, after the page, the stylesheet and the script.
  run_main_until([&] { return pages().get(host.web_view())->requests.size() == 4; });
  // The failure is reported after the request, so the loop runs a little longer before the log is
  // read.
  run_main_for(10ms);
  const std::string log = captured.stop();
  EXPECT_EQ(pages().get(host.web_view())->url, "zunt-app://localhost/index.html");
  EXPECT_NE(log.find("[WebViewHost] Provisional navigation failed: "), std::string::npos) << log;
}

// One anchoring case: the anchor word, the overlay's requested size, and the frame expected on the
// 1440 x 875 visible area.
struct SnapCase {
  const char* anchor;
  int width, height;
  os::Rect expected;
};

// Works from the visible frame (0, 0, 1440, 875). x = (1440 - 400) / 2 = 520. Top gives y = 875 -
// 120 - 10 = 745, and bottom gives y = 2. Any anchor other than the exact word "top" is stored and
// placed as bottom.
TEST_F(WebViewWindows, OverlaySnapsToTheAnchorOfTheScreenUnderTheMouse) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  // An oversized window is clamped to the visible frame. Width 2000 becomes 1440 at x 0. Height
  // 5000 becomes 875, so top gives y = 875 - 875 - 10, which is clamped to 0.
  const SnapCase cases[] = {
      {"top", 400, 120, {520, 745, 400, 120}},
      {"bottom", 400, 120, {520, 2, 400, 120}},
      {"TOP", 400, 120, {520, 2, 400, 120}},  // only the exact word is "top"
      {"middle", 400, 120, {520, 2, 400, 120}},
      {"top", 2000, 120, {0, 745, 1440, 120}},  // wider than the screen: narrowed, at its left edge
      {"top", 400, 5000, {520, 0, 400, 875}},
  };
  for (const auto& c : cases) {
    WebViewHost host;
    ASSERT_TRUE(host.create(overlay_options(c.width, c.height), {}));
    host.snap_to_anchor(c.anchor);
    EXPECT_EQ(os::window::frame(host.window()), c.expected) << c.anchor << " " << c.width << "x" << c.height;
    EXPECT_EQ(os::web_view::frame(host.web_view()), (os::Rect{0, 0, c.expected.width, c.expected.height}));
    // anchor() reports the normalised anchor, not the word that was passed in.
    EXPECT_EQ(host.anchor(), std::string(c.anchor) == "top" ? "top" : "bottom");
  }
}

// The second screen sits to the right of the first and lower, at y -200. The mouse at (2000, 100)
// lies on it, so anchoring uses its visible frame (1440, -200, 1920, 1040).
TEST_F(WebViewWindows, OverlayFollowsTheMouseToAnotherScreen) {
  auto& desk = os::Desktop::instance();
  desk.screens().set_screens({os::virtual_desktop::ScreenList::with_menu_bar(1, {0, 0, 1440, 900}),
                              os::Screen{2, {1440, -200, 1920, 1080}, {1440, -200, 1920, 1040}}});
  WebViewHost host;
  ASSERT_TRUE(host.create(overlay_options(), {}));
  desk.mouse().move_to({2000, 100});
  host.snap_to_anchor("top");
  // x = 1440 + (1920 - 400) / 2 = 2200. Top gives y = -200 + 1040 - 120 - 10 = 710.
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{1440 + 760, -200 + 1040 - 130, 400, 120}));
  EXPECT_EQ(os::window::screen(host.window())->id, 2u);
  // With the pointer off every screen, the window's own screen is used.
  desk.mouse().move_to({-5000, -5000});
  host.snap_to_anchor("bottom");
  // The window is still on screen 2, so bottom gives y = -200 + 2 = -198 and x stays 2200.
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{2200, -198, 400, 120}));
}

// After set_position moves the overlay away, show puts it back at the stored top anchor, (520,
// 745).
TEST_F(WebViewWindows, ShowPlacesTheOverlayAtItsStoredAnchor) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  WebViewHost host;
  ASSERT_TRUE(host.create(overlay_options(), {}));
  host.snap_to_anchor("top");
  host.set_position(10, 10);
  host.show();
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{520, 745, 400, 120}));
}

// A miniaturised window counts as not visible. show restores it, makes it key and activates the
// application exactly once.
TEST_F(WebViewWindows, ShowBringsBackAMiniaturisedSettingsWindowAsKeyAndActivates) {
  WebViewHost host;
  ASSERT_TRUE(host.create(WebViewOptions{}, {}));
  host.show();
  os::Desktop::instance().windows().miniaturize(host.window());
  EXPECT_FALSE(host.is_visible());
  const int activations = os::Application::shared().activation_count_for_testing();
  host.show();
  EXPECT_TRUE(host.is_visible());
  EXPECT_FALSE(os::window::is_miniaturized(host.window()));
  EXPECT_TRUE(os::window::is_key(host.window()));
  EXPECT_EQ(os::Application::shared().activation_count_for_testing(), activations + 1);
  host.hide();
  EXPECT_FALSE(host.is_visible());
}

// The frame (520, 2, 400, 120) spans screen x 520 to 920 and y 2 to 122. With no region set, any
// point in the window is a hit, and x 519 is just outside.
TEST_F(WebViewWindows, HitRegionDecidesWhichScreenPointsCount) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  WebViewHost host;
  ASSERT_TRUE(host.create(overlay_options(), {}));
  host.snap_to_anchor("bottom");  // frame (520, 2, 400, 120)
  EXPECT_TRUE(host.contains_hit_region_screen_point(521, 3));  // no region: the whole window
  EXPECT_FALSE(host.contains_hit_region_screen_point(519, 3));

  // 100 x 40 at the window's top-left corner: screen x 520..620, y 82..122.
  host.set_hit_region(0, 0, 100, 40);
  // Both edges of the region count: x 620 and y 82 are hits, while x 621 and y 81 are not. (700,
  // 10) is in the window but outside the region.
  const std::pair<os::Point, bool> cases[] = {
      {{520, 121}, true}, {{620, 82}, true},  {{570, 100}, true},
      {{621, 100}, false}, {{570, 81}, false}, {{700, 10}, false},
      {{100, 100}, false},  // outside the window altogether
  };
  for (const auto& [point, inside] : cases) {
    EXPECT_EQ(host.contains_hit_region_screen_point(point.x, point.y), inside) << point.x << "," << point.y;
  }
  // A region with zero width is treated as no region, so the whole window counts again, as it does
  // after clear_hit_region.
  host.set_hit_region(0, 0, 0, 40);  // an empty region counts as none
  EXPECT_TRUE(host.contains_hit_region_screen_point(700, 10));
  host.set_hit_region(0, 0, 100, 40);
  host.clear_hit_region();
  EXPECT_TRUE(host.contains_hit_region_screen_point(700, 10));
  // contains_screen_point ignores the region and tests the window only. Here x 920, the window's
  // right end, is not inside.
  EXPECT_TRUE(host.contains_screen_point(700, 10));
  EXPECT_FALSE(host.contains_screen_point(920, 10));
}

// Routes mouse events through the desktop. send_mouse_event returns whether a view took the event,
// and each event that reaches the page is recorded there as a script call.
TEST_F(WebViewWindows, ClicksOutsideTheHitRegionReachNoViewAndAreNotReplayed) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  auto& windows = os::Desktop::instance().windows();
  WebViewHost host;
  create_loaded(host, overlay_options());
  host.snap_to_anchor("bottom");  // frame (520, 2, 400, 120)
  host.show();
  host.set_hit_region(0, 0, 100, 40);

  // (800, 20) is in the window but outside the 100 x 40 region, so neither the press nor the
  // release reaches the page, and no script is run.
  EXPECT_FALSE(windows.send_mouse_event(host.window(), os::MouseEventKind::left_down, {800, 20}));
  EXPECT_FALSE(windows.send_mouse_event(host.window(), os::MouseEventKind::left_up, {800, 20}));
  EXPECT_TRUE(pages().get(host.web_view())->scripts.empty());

  // Inside: the page gets the press and the release at page coordinates
  // (from the top-left corner), and the panel still never becomes key.
  EXPECT_TRUE(windows.send_mouse_event(host.window(), os::MouseEventKind::left_down, {530, 112}));
  EXPECT_TRUE(windows.send_mouse_event(host.window(), os::MouseEventKind::left_up, {530, 112}));
  const auto scripts = pages().get(host.web_view())->scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], zunt::mac::web_view_scripts::press(10, 10));
  EXPECT_EQ(scripts[1], zunt::mac::web_view_scripts::release(10, 10));
  EXPECT_FALSE(os::window::is_key(host.window()));

  // Once mouse events are ignored, a press inside the region is refused too, and no third script
  // appears.
  host.set_ignores_mouse_events(true);
  EXPECT_FALSE(windows.send_mouse_event(host.window(), os::MouseEventKind::left_down, {530, 112}));
  EXPECT_EQ(pages().get(host.web_view())->scripts.size(), 2u);
}

// Moves and drags become hover scripts whether or not they fall inside the hit region, as long as
// they are over the panel.
TEST_F(WebViewWindows, PointerMovesAreReplayedAsHoverAnywhereOverThePanel) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  auto& windows = os::Desktop::instance().windows();
  WebViewHost host;
  create_loaded(host, overlay_options());
  host.snap_to_anchor("bottom");
  host.show();
  host.set_hit_region(0, 0, 100, 40);
  // (820, 62) is outside the region but on the panel, so it gives hover(820 - 520, 122 - 62) =
  // hover(300, 60).
  windows.send_mouse_event(host.window(), os::MouseEventKind::moved, {820, 62});
  windows.send_mouse_event(host.window(), os::MouseEventKind::left_dragged, {530, 112});
  // clear_js_hover adds the hover-clear script as the third call.
  host.clear_js_hover();
  const auto scripts = pages().get(host.web_view())->scripts;
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], zunt::mac::web_view_scripts::hover(300, 60));
  EXPECT_EQ(scripts[1], zunt::mac::web_view_scripts::hover(10, 10));
  EXPECT_EQ(scripts[2], zunt::mac::web_view_scripts::kHoverClear);
}

// Before the rebuild, the settings window is shown, resized to 800 x 500 and moved to (40, 60).
// recreate must carry over the frame, the visibility and the message callback.
TEST_F(WebViewWindows, RecreateBringsAVisibleSettingsWindowBackInPlace) {
  WebViewHost host;
  int messages = 0;
  create_loaded(host, WebViewOptions{}, [&](const nlohmann::json&) { ++messages; });
  host.show();
  host.resize(800, 500);
  host.set_position(40, 60);
  const auto old_window = host.window();
  const auto old_view = host.web_view();

  // The old window and web view are removed from the desktop, and new ones with new ids take their
  // place.
  ASSERT_TRUE(host.recreate());
  EXPECT_NE(host.window(), old_window);
  EXPECT_FALSE(os::Desktop::instance().windows().get(old_window));
  EXPECT_FALSE(pages().get(old_view));
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{40, 60, 800, 500}));
  EXPECT_TRUE(host.is_visible());
  ASSERT_TRUE(run_main_until([&] { return pages().get(host.web_view())->pages_loaded == 1; }));
  // The stored callable still receives the new page's messages.
  pages().post_message(host.web_view(), {{"type", "WEBVIEW_HEARTBEAT"}});
  EXPECT_TRUE(run_main_until([&] { return messages == 1; }));

  // A host whose create was never called has no stored options, so recreate fails.
  WebViewHost never_created;
  EXPECT_FALSE(never_created.recreate());
}

// resize keeps the origin (520, 2), and the web view follows at (0, 0, 300, 100).
TEST_F(WebViewWindows, ResizeKeepsTheOriginWhileResizeCenteredKeepsTheMiddle) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  WebViewHost host;
  ASSERT_TRUE(host.create(overlay_options(), {}));
  host.snap_to_anchor("bottom");  // (520, 2, 400, 120)
  host.resize(300, 100);
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{520, 2, 300, 100}));
  EXPECT_EQ(os::web_view::frame(host.web_view()), (os::Rect{0, 0, 300, 100}));
  // The centre is 520 + 300 / 2 = 670, so width 500 gives x = 670 - 250 = 420.
  host.resize_centered(500, 100);  // centre 670 stays
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{420, 2, 500, 100}));
  host.set_position(1000, 2);
  // From x 1000, the right edge 1500 would pass 1440, so x is clamped to 1440 - 500 = 940.
  host.resize_centered(500, 100);  // clamped into the visible frame
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{940, 2, 500, 100}));
  host.resize(0, 100);  // sizes below 1 are ignored
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{940, 2, 500, 100}));
}

// Shrinks the width from 400 to 200 around the centre 720 over several main-loop turns, ending at
// x = 720 - 100 = 620.
TEST_F(WebViewWindows, AnimatedResizeEasesTheWidthAroundTheCentre) {
  use_screen({0, 0, 1440, 900}, {0, 0, 1440, 875});
  WebViewHost host;
  ASSERT_TRUE(host.create(overlay_options(), {}));
  host.snap_to_anchor("bottom");  // (520, 2, 400, 120)
  host.resize_animated(200, 120);
  EXPECT_TRUE(host.is_resize_animating());
  std::vector<double> widths;
  ASSERT_TRUE(run_main_until([&] {
    widths.push_back(os::window::frame(host.window()).width);
    return !host.is_resize_animating();
  }));
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{620, 2, 200, 120}));
  // Reading the sampled widths in reverse gives ascending order, so every frame was narrower than
  // or as wide as the one before.
  EXPECT_TRUE(std::is_sorted(widths.rbegin(), widths.rend()));  // shrinking all the way

  // The change from 200 to 202 is 2 points, under the threshold, so it is applied at once: x = 720
  // - 101 = 619.
  host.resize_animated(202, 120);  // less than 4 points: at once
  EXPECT_FALSE(host.is_resize_animating());
  EXPECT_EQ(os::window::frame(host.window()), (os::Rect{619, 2, 202, 120}));
  // A change of height skips the animation even when the width also changes.
  host.resize_animated(202, 300);  // a new height: at once, centred
  EXPECT_FALSE(host.is_resize_animating());
  EXPECT_EQ(os::window::frame(host.window()).height, 300);
  host.resize_animated(600, 300);
  // A resize that is still animating is cancelled by show, so is_resize_animating is false
  // straight after.
  host.show();  // showing cancels the animation
  EXPECT_FALSE(host.is_resize_animating());
}

}  // namespace
