// The overlay as the controller drives it: created once and anchored on the
// screen under the pointer, forced open for dictation, expanded and collapsed
// with delays that anything newer cancels, and told what the front
// application has selected. Read where the overlay page received it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/captured_output.h"
#include "common/hidden_selection.h"
#include "os/virtual/desktop.h"
#include "os/window.h"
#include "support/thread_manager.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;

// Fixture for the overlay tests; each test reads the controller's own fields or what the overlay
// page received.
class Overlay : public ondrix::test::ControllerTest {
 protected:
  // Not the first launch: the settings window stays closed.
  void SetUp() override {
    ControllerTest::SetUp();
    write_user_settings();
  }

  // The front application's text field has "team" selected (offset 5, length 4), so probes answer
  // has_selection and is_editable.
  static os::virtual_desktop::RunningApp text_edit_with_selection() {
    auto& apps = desk().applications();
    auto app = apps.launch({.name = "TextEdit", .bundle_id = "com.apple.TextEdit"});
    apps.bring_to_front(app);
    app.focus_text_field("Dear team, the build is green", {5, 4});
    return app;
  }

  // Builds the editability payload in the shape the controller sends it.
  static json editability(bool has, bool editable, bool pending) {
    return {{"has_selection", has}, {"is_editable", editable}, {"pending", pending}};
  }

  // Waits for the answer of the probe after the pending notice.
  bool wait_for_editability_answer() {
    // The pending notice alone does not satisfy this check: it waits for a payload whose pending
    // flag is false.
    return run_until([&] {
      for (const auto& payload : overlay_page().payloads("OVERLAY_EDITABILITY")) {
        if (!payload["pending"].get<bool>()) return true;
      }
      return false;
    });
  }
};

TEST_F(Overlay, CreatedOnceAtStartAnchoredAtTheBottomAndShown) {
  start();
  auto& c = controller();
  const auto window = c.overlay_webview.window();
  const auto record = desk().windows().get(window);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->visible);
  EXPECT_FALSE(record->key);
  EXPECT_TRUE(record->description.panel);
  // The window is a panel at level 25 that is shown without becoming key.
  EXPECT_EQ(record->description.level, 25);
  // 80 x 60, centred on the 1440-point screen, 2 points above its bottom.
  EXPECT_EQ(overlay_frame(), (os::Rect{680, 2, 80, 60}));
  EXPECT_EQ(c.overlay_screen_id, 1u);
  // Calling ensure_overlay_window again keeps the window created at start.
  c.ensure_overlay_window();
  EXPECT_EQ(c.overlay_webview.window(), window);
}

TEST_F(Overlay, DisabledOverlayIsCreatedAtItsTopAnchorButNotShown) {
  write_user_settings({{"overlay", {{"enabled", false}, {"position", "top"}}}});
  start();
  EXPECT_TRUE(controller().overlay_webview.is_created());
  EXPECT_FALSE(window_of(controller().overlay_webview).visible);
  // The top of the visible frame (875) less the height and 10 points.
  EXPECT_EQ(overlay_frame(), (os::Rect{680, 805, 80, 60}));
}

TEST_F(Overlay, ThePagesSizeSizesTheWindowAndRepositioningReportsTheAnchorText) {
  start();
  auto& c = controller();
  resize_overlay(400, 120);
  EXPECT_EQ(overlay_frame(), (os::Rect{520, 2, 400, 120}));

  struct Case {
    const char* position;
    double y;
  };
  // Only the exact text "top" selects the top anchor, at 875 - 120 - 10 = 745. "Top" with a
  // capital, "middle" and "bottom" all use the bottom anchor at y = 2.
  for (const Case& test : {Case{"top", 745}, Case{"Top", 2}, Case{"bottom", 2}, Case{"middle", 2}}) {
    mark();
    c.settings_store.set("overlay.position", test.position);
    c.reposition_overlay();
    settle();
    EXPECT_EQ(overlay_frame(), (os::Rect{520, test.y, 400, 120})) << test.position;
    // The page hears the setting's text as it stands.
    EXPECT_EQ(overlay_page().payloads("OVERLAY_POSITION"),
              (std::vector<json>{{{"y", static_cast<int>(test.y)}, {"screenHeight", 900}, {"anchor", test.position}}}))
        << test.position;
  }

  // Three of the four fields clear the region: the whole window takes clicks.
  c.overlay_webview.set_hit_region(100, 0, 10, 10);
  EXPECT_FALSE(c.overlay_webview.contains_hit_region_screen_point(530, 3));
  // The payload has no height, so the controller clears the region, and the same point then hits.
  overlay_page().send({{"type", "OVERLAY_HIT_REGION"}, {"payload", {{"x", 0}, {"y", 0}, {"width", 5}}}});
  EXPECT_TRUE(c.overlay_webview.contains_hit_region_screen_point(530, 3));
}

TEST_F(Overlay, ReadyPageLearnsTheStateItMissed) {
  start();
  auto& c = controller();
  text_edit_with_selection();
  c.settings_store.set_json("enabledActions", json::array({"speak"}));
  c.set_overlay_expanded(true);
  // State sent before the page reports ready; the ready handshake must send it again first.
  c.send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "recording"}}}});
  const std::vector<json> expected = {
      {{"type", "OVERLAY_STATE"}, {"payload", {{"state", "recording"}}}},
      {{"type", "OVERLAY_EXPANDED"}, {"payload", {{"expanded", true}}}},
      {{"type", "OVERLAY_ENABLED_ACTIONS"}, {"payload", {{"actions", {"speak"}}}}},
  };
  // send returns what the page heard in reply, in order: state, expanded, enabled actions,
  // capabilities and the pending editability notice.
  const std::vector<json> heard = overlay_page().send({{"type", "OVERLAY_READY"}});
  ASSERT_GE(heard.size(), 5u);
  EXPECT_EQ(std::vector<json>(heard.begin(), heard.begin() + 3), expected);
  // Then what the features can do (to both views), and the editability
  // pending until the probe has looked at the front application.
  EXPECT_EQ(heard[3]["type"], "FEATURE_CAPABILITIES");
  EXPECT_EQ(settings_page().received("FEATURE_CAPABILITIES").size(), 1u);
  EXPECT_EQ(heard[4], (json{{"type", "OVERLAY_EDITABILITY"},
                            {"payload", {{"has_selection", false}, {"is_editable", false}, {"pending", true}}}}));
  // The answer arrives later than the ready replies, once the probe has found "team" selected.
  ASSERT_TRUE(run_until([&] { return overlay_page().payloads("OVERLAY_EDITABILITY").size() == 2; }));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY")[1], editability(true, true, false));
}

TEST_F(Overlay, FollowsThePointerToAnotherScreenUnlessHiddenOrDragged) {
  // The second screen starts at x = 1440 and is 1920 x 1080; its visible frame begins 40 points
  // up.
  desk().screens().set_screens({os::virtual_desktop::ScreenList::with_menu_bar(1, {0, 0, 1440, 900}),
                                os::Screen{2, {1440, 0, 1920, 1080}, {1440, 40, 1920, 1040}}});
  start();
  auto& c = controller();
  c.follow_mouse_screen_if_needed();  // still on the first screen
  settle();
  EXPECT_TRUE(overlay_page().received("OVERLAY_POSITION").empty());

  mouse().move_to({2000, 500});
  c.follow_mouse_screen_if_needed();
  settle();
  EXPECT_EQ(c.overlay_screen_id, 2u);
  // Centred on the second screen: 1440 + (1920 - 80) / 2 = 2360, and y = 40 + 2 = 42.
  EXPECT_EQ(overlay_frame(), (os::Rect{1440 + 920, 42, 80, 60}));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_POSITION"),
            (std::vector<json>{{{"y", 42}, {"screenHeight", 1080}, {"anchor", "bottom"}}}));

  mouse().move_to({100, 100});
  // Dragging, a hidden overlay and a disabled overlay each keep the overlay on screen 2 while the
  // pointer is on the first screen; the overlay moves back only when none of them holds.
  c.overlay_dragging = true;
  c.follow_mouse_screen_if_needed();
  c.overlay_dragging = false;
  c.overlay_webview.hide();
  c.follow_mouse_screen_if_needed();
  c.overlay_webview.show();
  c.settings_store.set("overlay.enabled", false);
  c.follow_mouse_screen_if_needed();
  EXPECT_EQ(c.overlay_screen_id, 2u);
  c.settings_store.set("overlay.enabled", true);
  c.follow_mouse_screen_if_needed();
  EXPECT_EQ(c.overlay_screen_id, 1u);
}

TEST_F(Overlay, ScreenHeightComesFromTheMainScreenWhenTheOriginIsOnNone) {
  // A screen whose usable area starts below its own frame (an odd
  // arrangement, but the platform reports what it reports).
  desk().screens().set_screens({os::Screen{7, {0, 0, 1000, 700}, {0, 0, 1000, 700}},
                                os::Screen{8, {1000, 0, 800, 600}, {1000, -100, 800, 700}}});
  start();
  auto& c = controller();
  mouse().move_to({1400, 300});
  c.reposition_overlay();
  settle();
  EXPECT_EQ(overlay_page().payloads("OVERLAY_POSITION"),
            (std::vector<json>{{{"y", -98}, {"screenHeight", 700}, {"anchor", "bottom"}}}));
}

TEST_F(Overlay, ForcedOpenFromAFeatureThreadShowsTheOverlayAndCancelsAPendingCollapse) {
  start();
  auto& c = controller();
  c.set_overlay_expanded(true);
  c.overlay_webview.hide();
  // A hotkey time set just now, for the diagnostic line the forced open prints.
  c.last_hotkey_press_ms = zunt::mac::AppController::now_ms();
  // A collapse scheduled 300 ms out, which the forced open must cancel.
  c.schedule_overlay_collapse_if_idle(300);
  settle();
  mark();
  ondrix::test::CapturedOutput captured;
  // The call is made off the main thread, and the window becomes visible only once the main loop
  // runs.
  std::thread feature([&] { c.force_overlay_visible_for_stt_start(); });
  feature.join();
  ASSERT_TRUE(run_until([&] { return window_of(c.overlay_webview).visible; }));
  ASSERT_TRUE(wait_for_editability_answer());
  // Waiting beyond 300 ms shows the cancelled collapse never ran.
  run_for(400ms);  // past the collapse's time
  EXPECT_THAT(captured.stop(), HasSubstr("[STT_DIAG] overlay_force_open hotkey_to_overlay_ms="));
  EXPECT_TRUE(c.overlay_expanded);
  // The overlay was already expanded, so no state or expanded message is sent: only position and
  // the two editability messages.
  EXPECT_TRUE(overlay_page().received("OVERLAY_STATE").empty());
  EXPECT_EQ(overlay_page().types(),
            (std::vector<std::string>{"OVERLAY_POSITION", "OVERLAY_EDITABILITY", "OVERLAY_EDITABILITY"}));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY").front(), editability(false, false, true));
}

TEST_F(Overlay, ForcedOpenDoesNothingWhileTheOverlayIsDisabled) {
  write_user_settings({{"overlay", {{"enabled", false}}}});
  start();
  auto& c = controller();
  std::thread feature([&] { c.force_overlay_visible_for_stt_start(); });
  feature.join();
  // Called from a worker and from the main thread alike, it shows nothing and sends nothing while
  // disabled.
  c.force_overlay_visible_for_stt_start();
  settle();
  EXPECT_FALSE(window_of(c.overlay_webview).visible);
  EXPECT_TRUE(overlay_page().received().empty());
}

TEST_F(Overlay, OnlyTheNewestCollapseRequestCollapses) {
  start();
  auto& c = controller();
  c.set_overlay_expanded(true);
  // The 30 ms request replaces the 400 ms one, so the collapse comes from the newer request.
  c.schedule_overlay_collapse_if_idle(400);
  c.schedule_overlay_collapse_if_idle(30);
  ASSERT_TRUE(run_until([&] { return !c.overlay_expanded; }));
  settle();
  EXPECT_EQ(overlay_page().payloads("OVERLAY_STATE"), (std::vector<json>{{{"state", "idle"}}}));
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "idle"}}));
  // The earlier request's time comes and goes without effect.
  c.set_overlay_expanded(true);
  run_for(500ms);
  EXPECT_TRUE(c.overlay_expanded);
  EXPECT_EQ(overlay_page().payloads("OVERLAY_STATE").size(), 1u);
}

TEST_F(Overlay, ACollapseThatFindsTheOverlayBusyOrCollapsedDoesNothingAndIsNotRetried) {
  start();
  auto& c = controller();
  struct Case {
    const char* name;
    bool expanded, recording, speaking;
  };
  for (const Case& test : {Case{"recording", true, true, false}, Case{"speaking", true, false, true},
                           Case{"collapsed", false, false, false}}) {
    c.set_overlay_expanded(test.expanded);
    c.recording_state_active = test.recording;
    c.tts_active = test.speaking;
    settle();
    mark();
    // With a zero delay, the request finds the overlay busy or already collapsed and does nothing.
    c.schedule_overlay_collapse_if_idle(0);
    run_for(50ms);
    EXPECT_EQ(c.overlay_expanded, test.expanded) << test.name;
    // Even after the overlay stops being busy, the request is not retried, so the state stays the
    // same and the page hears nothing.
    c.recording_state_active = false;
    c.tts_active = false;
    run_for(50ms);
    EXPECT_EQ(c.overlay_expanded, test.expanded) << test.name;
    EXPECT_TRUE(overlay_page().received().empty()) << test.name;
  }
}

TEST_F(Overlay, ANegativeDelayCollapsesAtTheNextTurnOfTheMainQueue) {
  start();
  auto& c = controller();
  c.set_overlay_expanded(true);
  // A negative delay still runs on a later turn of the main loop, not during the call.
  c.schedule_overlay_collapse_if_idle(-250);
  EXPECT_TRUE(c.overlay_expanded);
  EXPECT_TRUE(run_until([&] { return !c.overlay_expanded; }));
}

TEST_F(Overlay, ExpandingTwiceTellsThePageOnceAndACollapseForgetsTheCachedSelection) {
  start();
  auto& c = controller();
  text_edit_with_selection();
  ASSERT_TRUE(c.selection_service.probe_selected_text().ok);
  ASSERT_TRUE(c.selection_service.has_valid_cache());
  c.set_overlay_expanded(true);
  // The second expand is a no-op, so the page hears "expanded" only once and the selection cache
  // survives.
  c.set_overlay_expanded(true);
  EXPECT_TRUE(c.selection_service.has_valid_cache());
  // Collapsing invalidates the selection service's cache.
  c.set_overlay_expanded(false);
  EXPECT_FALSE(c.selection_service.has_valid_cache());
  settle();
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EXPANDED"),
            (std::vector<json>{{{"expanded", true}}, {{"expanded", false}}}));
}

TEST_F(Overlay, EditabilityRefreshSendsThePendingNoticeThenTheProbedSelectionAndExpands) {
  start();
  auto& c = controller();
  text_edit_with_selection();
  // The pending notice goes first, and a selection found by the probe expands the overlay.
  c.refresh_overlay_editability_async(/*send_pending=*/true, /*expand_if_selected=*/true, false, false);
  ASSERT_TRUE(wait_for_editability_answer());
  settle();
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY"),
            (std::vector<json>{editability(false, false, true), editability(true, true, false)}));
  EXPECT_TRUE(c.overlay_expanded);
  EXPECT_TRUE(c.overlay_has_selection);
  EXPECT_TRUE(c.overlay_is_editable);
}

TEST_F(Overlay, EditabilityRefreshWithoutSelectionCollapsesOnlyAnIdleOverlayWhenAsked) {
  start();
  auto& c = controller();
  struct Case {
    const char* name;
    bool collapse_if_empty, speaking, expanded_after;
  };
  // With no front application selection, the overlay collapses only when collapse_if_empty is set
  // and nothing is speaking.
  for (const Case& test : {Case{"kept", false, false, true}, Case{"speaking", true, true, true},
                           Case{"collapsed", true, false, false}}) {
    c.set_overlay_expanded(true);
    c.tts_active = test.speaking;
    settle();
    mark();
    c.refresh_overlay_editability_async(false, false, test.collapse_if_empty, false);
    ASSERT_TRUE(wait_for_editability_answer()) << test.name;
    settle();
    EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY"), (std::vector<json>{editability(false, false, false)}))
        << test.name;
    EXPECT_EQ(c.overlay_expanded, test.expanded_after) << test.name;
    c.tts_active = false;
  }
}

TEST_F(Overlay, AStaleProbesAnswerIsDropped) {
  start();
  auto& c = controller();
  text_edit_with_selection();
  // The first probe would expand the overlay on finding a selection; the second one, started after
  // it, supersedes it.
  c.refresh_overlay_editability_async(false, true, false, false);
  c.refresh_overlay_editability_async(false, false, false, false);
  ASSERT_TRUE(wait_for_editability_answer());
  // 300 ms gives the older probe time to answer, so its answer would show up here if it had not
  // been dropped.
  run_for(300ms);  // time for the older probe's answer, had it not been dropped
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY").size(), 1u);
  EXPECT_FALSE(c.overlay_expanded);  // only the older probe would have expanded
}

TEST_F(Overlay, AnEmptyProbeTriesTheClipboardOnlyWhenAsked) {
  start();
  auto& c = controller();
  auto& apps = desk().applications();
  auto app = apps.launch({.name = "Mail", .bundle_id = "com.apple.mail"});
  apps.bring_to_front(app);
  // The element hides its selected text from the accessibility interface,
  // but copies it on Command+C.
  app.focus(ondrix::test::element_hiding_selected_text("AXWebArea", "Dear team, the build is green", {5, 4}));
  struct Case {
    bool fallback;
    json answer;
  };
  for (const Case& test : {Case{false, editability(false, false, false)}, Case{true, editability(true, true, false)}}) {
    mark();
    ondrix::test::CapturedOutput captured;
    // The last argument turns on the clipboard fallback; without it, the empty accessibility read
    // is the answer.
    c.refresh_overlay_editability_async(false, false, false, test.fallback);
    ASSERT_TRUE(wait_for_editability_answer());
    const std::string log = captured.stop();
    EXPECT_EQ(log.find("[AppController] AX probe empty, trying clipboard fallback") != std::string::npos,
              test.fallback);
    EXPECT_EQ(overlay_page().payloads("OVERLAY_EDITABILITY"), std::vector<json>{test.answer}) << test.fallback;
  }
}

TEST_F(Overlay, DelayedWorkDoesNothingOnceTheControllerHasStoppedOrIsGone) {
  start();
  auto& c = controller();
  text_edit_with_selection();
  resize_overlay(400, 120);
  c.set_overlay_expanded(true);
  // A collapse, a hover exit and a probe, all pending.
  c.schedule_overlay_collapse_if_idle(300);
  mouse().move_to({600, 50});
  settle();
  mouse().move_to({600, 500});
  settle();
  // A probe with the clipboard fallback is running when stop is called.
  c.refresh_overlay_editability_async(true, true, true, true);
  stop_controller();
  // Stop joins every thread it registered, the probe among them, before returning.
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  mark();
  run_for(500ms);
  EXPECT_TRUE(overlay_page().received().empty());
  // None of the pending collapse, hover exit or probe answer ran after stop.
  EXPECT_TRUE(c.overlay_expanded);

  // The same once the controller has been destroyed: nothing runs on it.
  auto& next = make_controller();
  ASSERT_TRUE(start_controller());
  next.set_overlay_expanded(true);
  // A 40 ms collapse is pending, and the move to (100, 100) is made before the controller is
  // destroyed.
  next.schedule_overlay_collapse_if_idle(40);
  mouse().move_to({100, 100});
  stop_controller();
  controller_.reset();
  const auto before = pages().delivery_count();
  run_for(200ms);
  // No delivery reaches any page once the controller is gone.
  EXPECT_EQ(pages().delivery_count(), before);
}

}  // namespace
