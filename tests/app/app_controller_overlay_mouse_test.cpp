// The mouse around the overlay: what the monitors queue, hover reaching the
// page with the collapse after the pointer leaves, dragging the panel, and
// selections and clicks made in other applications.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/web_view_scripts.h"
#include "os/virtual/desktop.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Type = zunt::mac::AppController::OverlayMouseEvent::Type;

// Fixture for the mouse tests; each helper reads controller or page state after the fact instead
// of driving the controller, so the tests can compare what was queued, sent or run with what they
// expect.
class OverlayMouse : public ondrix::test::ControllerTest {
 protected:
  // A started controller, not on its first launch, whose overlay page
  // asked for 400 x 120: the panel sits at (520, 2) to (920, 122).
  void start_with_panel() {
    // The settings are written before start so the controller does not treat the run as a first
    // launch and open the settings window.
    write_user_settings();
    start();
    // Centred on the 1440-point screen: x = (1440 - 400) / 2 = 520, and y stays 2 points above the
    // bottom.
    resize_overlay(400, 120);
    ASSERT_EQ(overlay_frame(), (os::Rect{520, 2, 400, 120}));
    // Marked last, so messages sent during start and the resize are not counted by later checks of
    // the page.
    mark();
  }

  // Focuses "Dear team, the build is green" in a front application: {5, 4} selects "team", while
  // {5, 0} is only a caret at offset 5, so the probe finds no selected text.
  static os::virtual_desktop::RunningApp front_app_with_selection(bool selected) {
    auto& apps = desk().applications();
    auto app = apps.launch({.name = "TextEdit", .bundle_id = "com.apple.TextEdit"});
    apps.bring_to_front(app);
    app.focus_text_field("Dear team, the build is green", selected ? os::accessibility::TextRange{5, 4}
                                                                   : os::accessibility::TextRange{5, 0});
    return app;
  }

  // Copies the queue while holding overlay_mouse_mutex and returns the copy, so callers can
  // inspect it without holding the lock.
  std::vector<zunt::mac::AppController::OverlayMouseEvent> queued() {
    auto& c = controller();
    std::lock_guard<std::mutex> guard(c.overlay_mouse_mutex);
    return {c.overlay_mouse_events.begin(), c.overlay_mouse_events.end()};
  }

  std::vector<bool> hover_messages() const {
    std::vector<bool> hovered;
    // One flag per OVERLAY_NATIVE_HOVER message, in the order the page received them.
    for (const auto& payload : overlay_page().payloads("OVERLAY_NATIVE_HOVER")) hovered.push_back(payload["hovered"]);
    return hovered;
  }

  std::size_t hover_clears() const {
    // Counts the overlay web view's scripts that are exactly the hover-clear script, so a test can
    // see whether one more was run.
    const auto record = pages().get(controller_->overlay_webview.web_view());
    return static_cast<std::size_t>(std::count(record->scripts.begin(), record->scripts.end(),
                                               std::string(zunt::mac::web_view_scripts::kHoverClear)));
  }
};

TEST_F(OverlayMouse, MonitorsAreInstalledAtStartAndRemovedAtStop) {
  start_with_panel();
  auto& c = controller();
  // Two monitors, whose handles are overlay_global_monitor and overlay_local_monitor; both are
  // expected to be zero after stop.
  EXPECT_EQ(mouse().monitor_count(), 2u);
  c.install_overlay_monitors();  // once is enough
  EXPECT_EQ(mouse().monitor_count(), 2u);
  mouse().move_to({600, 50});
  settle();
  EXPECT_TRUE(c.overlay_native_hovered);
  // An event is left queued just before stop, to show that stop empties the queue rather than
  // leaving it for a later drain.
  c.enqueue_overlay_mouse_event(Type::down, 1, 1, true);
  stop_controller();
  EXPECT_EQ(mouse().monitor_count(), 0u);
  EXPECT_EQ(c.overlay_global_monitor, 0u);
  EXPECT_EQ(c.overlay_local_monitor, 0u);
  EXPECT_FALSE(c.overlay_native_hovered);
  EXPECT_TRUE(queued().empty());
}

// Only a move that follows a move replaces the last entry: any other type, or a move after it,
// adds an entry, and the queue drops its oldest entries to stay at 256.
TEST_F(OverlayMouse, MovesInARowShareOneEntryAndTheQueueKeepsTheNewest256) {
  start_with_panel();
  auto& c = controller();
  c.enqueue_overlay_mouse_event(Type::moved, 1, 1, false);
  c.enqueue_overlay_mouse_event(Type::moved, 2, 2, false);
  c.enqueue_overlay_mouse_event(Type::moved, 3, 3, false);
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].x, 3);
  EXPECT_EQ(queued()[0].y, 3);
  EXPECT_TRUE(c.overlay_mouse_drain_scheduled);
  // A press breaks the run of moves, so the move after it is a new entry: three in all.
  c.enqueue_overlay_mouse_event(Type::down, 4, 4, true);
  c.enqueue_overlay_mouse_event(Type::moved, 5, 5, false);
  const auto three = queued();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].type, Type::down);
  EXPECT_EQ(three[2].x, 5);

  // Releases are never merged with one another, so 3 + 253 entries fill the queue to exactly 256.
  for (int i = 0; i < 253; ++i) c.enqueue_overlay_mouse_event(Type::up, 100 + i, 0, false);
  ASSERT_EQ(queued().size(), 256u);
  c.enqueue_overlay_mouse_event(Type::dragged, 999, 0, true);  // the 257th
  const auto full = queued();
  ASSERT_EQ(full.size(), 256u);
  // The oldest entry, the merged move at (3, 3), was evicted, so the press is now first.
  EXPECT_EQ(full.front().type, Type::down);  // the first entry went
  EXPECT_EQ(full.back().x, 999);

  // Running the main loop lets the scheduled drain empty the queue and clear the drain flag.
  settle();
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(c.overlay_mouse_drain_scheduled);
}

TEST_F(OverlayMouse, EventsDrainedWhileNotStartedAreDropped) {
  start_with_panel();
  auto& c = controller();
  // The drain runs while started is false, so it must discard the move at (600, 50) inside the
  // panel without hovering or messaging the page.
  c.started = false;
  c.enqueue_overlay_mouse_event(Type::moved, 600, 50, false);
  settle();
  c.started = true;
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(c.overlay_native_hovered);
  EXPECT_TRUE(overlay_page().received().empty());
}

TEST_F(OverlayMouse, LeavingTheExpandedOverlayCollapsesItLaterUnlessSpeechOrASelectionKeepsIt) {
  start_with_panel();
  auto& c = controller();
  struct Case {
    const char* name;
    bool recording, speaking, has_selection, collapses;
  };
  // Recording does not keep the overlay open after the pointer leaves; only speech or a selection
  // does.
  for (const Case& test : {Case{"idle", false, false, false, true}, Case{"recording", true, false, false, true},
                           Case{"speaking", false, true, false, false},
                           Case{"selection", false, false, true, false}}) {
    c.set_overlay_expanded(true);
    c.recording_state_active = test.recording;
    c.tts_active = test.speaking;
    c.overlay_has_selection = test.has_selection;
    mouse().move_to({600, 50});
    settle();
    mark();
    // The hover-clear count is taken before the pointer leaves, so each case can expect exactly
    // one more.
    const auto clears = hover_clears();
    mouse().move_to({600, 500});
    settle();
    // Leaving sends hovered = false at once, while the collapse waits for its delay.
    EXPECT_EQ(hover_messages(), std::vector<bool>{false}) << test.name;
    EXPECT_TRUE(c.overlay_expanded) << test.name;  // not yet
    if (test.collapses) {
      ASSERT_TRUE(run_until([&] { return !c.overlay_expanded; })) << test.name;
      settle();
      EXPECT_EQ(overlay_page().payloads("OVERLAY_EXPANDED"), (std::vector<json>{{{"expanded", false}}})) << test.name;
    } else {
      // 600 ms is longer than the 400 ms return window of the next test, so a collapse would have
      // happened by now if it had been scheduled.
      run_for(600ms);
      EXPECT_TRUE(c.overlay_expanded) << test.name;
    }
    // The page forgets what it hovered either way.
    EXPECT_EQ(hover_clears(), clears + 1) << test.name;
    // Busy flags are reset for the next case; overlay_has_selection is set again at the top of
    // each case.
    c.recording_state_active = false;
    c.tts_active = false;
  }
}

TEST_F(OverlayMouse, ComingBackWithin400MillisecondsKeepsTheOverlayOpen) {
  start_with_panel();
  auto& c = controller();
  c.set_overlay_expanded(true);
  mouse().move_to({600, 50});
  settle();
  mouse().move_to({600, 500});
  settle();
  // Coming back inside the panel within the delay sends hovered = true and cancels the pending
  // collapse.
  mouse().move_to({610, 60});
  settle();
  mouse().move_to({620, 70});  // hovering on: no further message
  settle();
  run_for(600ms);
  EXPECT_EQ(hover_messages(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(c.overlay_expanded);
}

TEST_F(OverlayMouse, AHiddenOverlayIsNoLongerHovered) {
  start_with_panel();
  auto& c = controller();
  mouse().move_to({600, 50});
  settle();
  // Once the overlay is hidden, a move inside its old rectangle reports hovered = false.
  c.overlay_webview.hide();
  mouse().move_to({601, 51});
  settle();
  EXPECT_EQ(hover_messages(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(c.overlay_native_hovered);
}

TEST_F(OverlayMouse, DraggingMovesThePanelFromWhereItStartedWithinTheScreenAndReleasingSnapsItBack) {
  start_with_panel();
  auto& c = controller();
  mouse().move_to({600, 50});
  mouse().press();
  settle();
  // The page asks for the drag once it sees the press.
  overlay_page().send({{"type", "START_DRAG"}});
  ASSERT_TRUE(c.overlay_dragging);
  EXPECT_EQ(c.drag_start_mouse_x, 600);
  EXPECT_EQ(c.drag_start_window_x, 520);

  struct Step {
    os::Point pointer;
    os::Point origin;
  };
  // Worked example: the pointer moves by (100, 250) from (600, 50), so the origin becomes (520 +
  // 100, 2 + 250) = (620, 252). The right clamp gives 1440 - 60 = 1380, and the top clamp gives
  // 875 - 40 = 835, where 875 is the top of the visible frame.
  for (const Step& step : {Step{{700, 300}, {620, 252}},
                           // Beyond the right and the top: 60 and 40 points short of the edges.
                           Step{{5000, 300}, {1380, 252}}, Step{{700, 5000}, {620, 835}},
                           // Below and left of the visible frame: its edges.
                           Step{{-400, -400}, {0, 0}}}) {
    mouse().move_to(step.pointer);
    settle();
    EXPECT_EQ(overlay_frame().origin(), step.origin) << step.pointer.x << "," << step.pointer.y;
  }
  // The tick does not move a panel being dragged to another screen.
  c.follow_mouse_screen_if_needed();
  mouse().release();
  settle();
  EXPECT_FALSE(c.overlay_dragging);
  // Releasing returns the panel to its anchored frame instead of keeping where it was dragged.
  EXPECT_EQ(overlay_frame(), (os::Rect{520, 2, 400, 120}));
}

TEST_F(OverlayMouse, StartDragFromTheSettingsPageDragsTheSettingsWindowOnly) {
  start_with_panel();
  auto& c = controller();
  c.open_settings_window(true);
  settle();
  const auto settings = c.settings_webview.window();
  const os::Rect before = os::window::frame(settings);
  // The grip is 50 points in from the window's x and 10 points short of y + height.
  const os::Point grip{before.x + 50, before.y + before.height - 10};
  mouse().move_to(grip);
  mouse().press();
  settle();
  settings_page().send({{"type", "START_DRAG"}});
  mouse().move_to({grip.x + 30, grip.y - 20});
  mouse().release();
  settle();
  // The settings window moves by the pointer's delta (+30, -20), and the overlay is not dragged.
  EXPECT_EQ(os::window::frame(settings).origin(), (os::Point{before.x + 30, before.y - 20}));
  EXPECT_FALSE(c.overlay_dragging);
  EXPECT_EQ(overlay_frame(), (os::Rect{520, 2, 400, 120}));
}

TEST_F(OverlayMouse, ASelectionDraggedInAnotherApplicationRefreshesTheOverlaysSelectionState) {
  start_with_panel();
  auto& c = controller();
  front_app_with_selection(true);
  // Ten points is a click that wandered, not a selection.
  mouse().drag({100, 500}, {110, 500});
  settle();
  EXPECT_EQ(c.overlay_selection_epoch, 0u);
  EXPECT_TRUE(overlay_page().received().empty());

  c.set_overlay_expanded(true);
  // A long pending collapse, so the test can see the selection drag raise the collapse generation,
  // which leaves that request without effect.
  c.schedule_overlay_collapse_if_idle(5000);
  const auto collapse_generation = c.overlay_collapse_generation.load();
  settle();
  mark();
  // A 200-point drag counts as a selection: the epoch rises, the overlay collapses, then the
  // pending notice and the probed answer follow.
  mouse().drag({100, 500}, {300, 480});
  settle();
  ASSERT_TRUE(run_until([&] { return overlay_page().payloads("OVERLAY_EDITABILITY").size() == 2; }))
      << testing::PrintToString(overlay_page().types());
  EXPECT_EQ(c.overlay_selection_epoch, 1u);
  EXPECT_GT(c.overlay_collapse_generation.load(), collapse_generation);
  EXPECT_FALSE(c.overlay_expanded);
  EXPECT_EQ(overlay_page().types(), (std::vector<std::string>{"OVERLAY_POSITION", "OVERLAY_EXPANDED", "OVERLAY_STATE",
                                                              "OVERLAY_EDITABILITY", "OVERLAY_EDITABILITY"}));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_STATE"), (std::vector<json>{{{"state", "idle"}}}));
  // The answer reports a selection, yet overlay_expanded stays false.
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY"),
            (std::vector<json>{{{"has_selection", false}, {"is_editable", false}, {"pending", true}},
                               {{"has_selection", true}, {"is_editable", true}, {"pending", false}}}));
}

TEST_F(OverlayMouse, AClickOutsideTheExpandedOverlayKeepsItOnlyWhileSomethingIsSelected) {
  start_with_panel();
  auto& c = controller();
  struct Case {
    const char* name;
    bool selected, recording;
    std::vector<std::string> types;
    bool expanded_after;
  };
  // Each case gives the exact messages the page should receive after a click outside: with a
  // selection, only editability; with nothing selected, a collapse and then editability; while
  // recording, nothing at all.
  const Case cases[] = {
      {"selection", true, false, {"OVERLAY_EDITABILITY"}, true},
      {"nothing selected", false, false, {"OVERLAY_EXPANDED", "OVERLAY_STATE", "OVERLAY_EDITABILITY"}, false},
      {"busy", false, true, {}, true},
  };
  for (const Case& test : cases) {
    // Resetting the applications leaves only the one this case launches in front.
    desk().applications().reset();
    front_app_with_selection(test.selected);
    c.set_overlay_expanded(true);
    c.recording_state_active = test.recording;
    settle();
    mark();
    mouse().click_at({100, 500});
    settle();
    EXPECT_EQ(overlay_page().types(), test.types) << test.name;
    EXPECT_EQ(c.overlay_expanded, test.expanded_after) << test.name;
    // The recording case expects no messages, so its payload check is skipped.
    if (!test.types.empty() && !overlay_page().payloads("OVERLAY_EDITABILITY").empty()) {
      EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY").back(),
                (json{{"has_selection", test.selected}, {"is_editable", test.selected}, {"pending", false}}))
          << test.name;
    }
    c.recording_state_active = false;
  }
  // A click inside the overlay's region is the page's business.
  mark();
  // (600, 50) lies inside the panel, 520 to 920 by 2 to 122, so the controller sends nothing and
  // does not collapse.
  mouse().click_at({600, 50});
  settle();
  EXPECT_TRUE(overlay_page().payloads("OVERLAY_EDITABILITY").empty());
  EXPECT_TRUE(overlay_page().payloads("OVERLAY_EXPANDED").empty());
  EXPECT_TRUE(c.overlay_expanded);
}

}  // namespace
