// The overlay's control messages on a started controller: its size and
// click region, expanding, the settings window's minimise and close, the
// position request and the dispatch of the command buttons that need no
// service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/application.h"
#include "os/window.h"
#include "tests/app/hub_test.h"

namespace {

using json = nlohmann::json;

// Exercises the overlay's control messages on a started controller and checks their effects on
// windows and controller state directly, since most of them get no reply. Resize and hit-region
// messages go through overlay_page and are read back from overlay_frame and the overlay webview;
// minimise and close are checked on the settings window. Command selection is checked through
// last_command and the ACTION_COMPLETE events that the speak and smart-command paths send when no
// selection is present.
class HubOverlayControl : public ondrix::test::HubTest {};

TEST_F(HubOverlayControl, ResizeSizesTheOverlayAtItsAnchorAndTheHitRegionOnlyChoosesWhereClicksLand) {
  start();
  auto& c = controller();
  struct Case {
    const char* name;
    json payload;
    os::Rect frame;
  };
  // The overlay stays centred with its top at y 2: a 300 wide frame sits at x 570 and the default
  // 420 at 510, both centred on x 720. A missing size falls back to 420 by 120, and a non-integer
  // width is ignored while the integer height 80 still applies.
  const Case cases[] = {
      {"asked size", {{"width", 300}, {"height", 80}}, {570, 2, 300, 80}},
      {"no size", json::object(), {510, 2, 420, 120}},
      {"a float is no width", {{"width", 300.5}, {"height", 80}}, {510, 2, 420, 80}},
  };
  for (const Case& test : cases) {
    overlay_page().send({{"type", "OVERLAY_RESIZE"}, {"payload", test.payload}});
    EXPECT_EQ(overlay_frame(), test.frame) << test.name;
  }
  // The hit region is relative to the overlay: x 10 with width 50 from a left edge of 510 covers
  // screen x 520 to 570, so 530 lands inside and 900 does not, and the frame itself is left
  // unchanged.
  overlay_page().send({{"type", "OVERLAY_HIT_REGION"},
                       {"payload", {{"x", 10}, {"y", 0}, {"width", 50}, {"height", 20}}}});
  EXPECT_EQ(overlay_frame(), (os::Rect{510, 2, 420, 80}));
  EXPECT_TRUE(c.overlay_webview.contains_hit_region_screen_point(530, 80));
  EXPECT_FALSE(c.overlay_webview.contains_hit_region_screen_point(900, 80));
  // No message of the group is answered.
  EXPECT_TRUE(overlay_page().received("OVERLAY_RESIZE_OK").empty());
}

TEST_F(HubOverlayControl, ToggleExpandFlipsTheFlagAndProbesOnlyWhenExpanding) {
  start();
  // The first toggle expands and brings one editability probe; the second collapses, and the 100
  // ms wait gives any extra probe time to show up before the count is checked.
  overlay_page().send({{"type", "OVERLAY_TOGGLE_EXPAND"}});
  ASSERT_TRUE(run_until([&] { return overlay_heard("OVERLAY_EDITABILITY").size() == 1; }));
  overlay_page().send({{"type", "OVERLAY_TOGGLE_EXPAND"}});
  run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(overlay_page().payloads("OVERLAY_EXPANDED"), (std::vector<json>{{{"expanded", true}}, {{"expanded", false}}}));
  EXPECT_EQ(overlay_heard("OVERLAY_EDITABILITY").size(), 1u);
  EXPECT_FALSE(controller().overlay_expanded);
}

TEST_F(HubOverlayControl, MinimiseMiniaturisesWithADockIconAndHidesWithoutOne) {
  start();
  auto& c = controller();
  const auto window = c.settings_webview.window();
  struct Case {
    os::ActivationPolicy policy;
    bool miniaturized;
  };
  // A regular activation policy miniaturises the window, while an accessory one hides it instead;
  // each round first restores and shows the window on the main loop so the state of the earlier
  // round does not carry over.
  for (const Case& test : {Case{os::ActivationPolicy::regular, true}, Case{os::ActivationPolicy::accessory, false}}) {
    on_main_loop([&] {
      os::window::deminiaturize(window);
      c.settings_webview.show();
    });
    os::Application::shared().set_activation_policy(test.policy);
    overlay_page().send({{"type", "MINIMIZE_WINDOW"}});
    EXPECT_EQ(os::window::is_miniaturized(window), test.miniaturized);
    if (!test.miniaturized) {
      EXPECT_FALSE(window_of(c.settings_webview).visible);
    }
  }
  on_main_loop([&] { c.settings_webview.show(); });
  // Closing only hides the window: its webview stays created.
  settings_page().send({{"type", "CLOSE_WINDOW"}});
  EXPECT_FALSE(window_of(c.settings_webview).visible);
  EXPECT_TRUE(c.settings_webview.is_created());
}

TEST_F(HubOverlayControl, PositionRequestRepositionsAndReportsThePlace) {
  start();
  // The message is sent from the settings page, but the position report goes to the overlay page,
  // so the sender itself receives nothing.
  const auto heard = settings_page().send({{"type", "OVERLAY_REQUEST_POSITION"}});
  EXPECT_TRUE(heard.empty());  // the overlay hears it, whoever asked
  EXPECT_EQ(overlay_page().payloads("OVERLAY_POSITION"),
            (std::vector<json>{{{"y", 2}, {"screenHeight", 900}, {"anchor", "bottom"}}}));
}

TEST_F(HubOverlayControl, CommandButtonsMatchExactlyAndEverythingElseIsASmartCommand) {
  start();
  auto& c = controller();
  struct Case {
    json payload;
    bool reaches_speech;  // the speak feature's capture: no selection here
    const char* smart_action;  // the ACTION_COMPLETE's action of a smart command, or null
    const char* last_command;
  };
  // Only the exact lowercase speak and explain reach speech. Any other string, even one that
  // differs only in case or padding, takes the smart-command path with an action derived from its
  // text (Speak gives speak, padded EXPANDED gives expand). A non-string or missing command
  // records an empty last command and an empty smart action.
  const Case cases[] = {
      {{{"command", "speak"}}, true, nullptr, "speak"},
      {{{"command", "explain"}}, true, nullptr, "explain"},
      {{{"command", "Speak"}}, false, "speak", "Speak"},
      {{{"command", " EXPANDED "}}, false, "expand", " EXPANDED "},
      {{{"command", 7}}, false, "", ""},
      {json::object(), false, "", ""},
  };
  for (const Case& test : cases) {
    mark();
    overlay_page().send({{"type", "OVERLAY_COMMAND_SELECT"}, {"payload", test.payload}});
    EXPECT_EQ(c.last_command, test.last_command) << test.payload;
    if (test.reaches_speech) {
      // With no selection, speech ends at once with reason_code selection_missing on the overlay
      // page, while the smart command's completion is read from the settings page.
      ASSERT_TRUE(run_until([&] { return speech_outcomes() == 1; })) << test.payload;
      EXPECT_EQ(overlay_heard("ACTION_COMPLETE")[0]["payload"]["reason_code"], "selection_missing");
    }
    if (test.smart_action != nullptr) {
      // No selection: the smart command ends at its capture.
      ASSERT_TRUE(run_until([&] { return !settings_heard("ACTION_COMPLETE").empty(); })) << test.payload;
      EXPECT_EQ(settings_heard("ACTION_COMPLETE")[0]["payload"]["action"], test.smart_action);
      EXPECT_EQ(settings_heard("ACTION_COMPLETE")[0]["payload"]["reason_code"], "selection_missing");
    }
  }
}

TEST_F(HubOverlayControl, TheDebugBundleShowsTheOverlaysLastCommand) {
  start();
  // Parses the JSON text in the bundle's data field and returns its overlay section; when the
  // answer count is wrong it returns an empty json instead of indexing an answer that is missing.
  const auto bundle_overlay = [&] {
    const auto answers = settings_page().send({{"type", "GET_DEBUG_BUNDLE"}});
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? json() : json::parse(answers[0]["payload"]["data"].get<std::string>())["overlay"];
  };
  EXPECT_EQ(bundle_overlay()["last_command"], "");
  // tts_cancel is recorded as the last command like any other selection.
  overlay_page().send({{"type", "OVERLAY_COMMAND_SELECT"}, {"payload", {{"command", "tts_cancel"}}}});
  EXPECT_EQ(bundle_overlay()["last_command"], "tts_cancel");
}

}  // namespace
