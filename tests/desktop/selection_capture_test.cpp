/*
 * Tests SelectionService's capture of the selected text on the virtual desktop. It reads the
 * selection through accessibility, falls back to a cache tied to the frontmost application, and
 * checks the clipboard path's preconditions. Each test arranges a focused element through the
 * SelectionFixture, calls a capture or probe method, and checks the result together with the
 * recorded capture method and failure reason. Cache age is driven by advancing the test monotonic
 * clock, which separates the action capture's age limit from the probes' TTL.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/hidden_selection.h"
#include "desktop/monotonic_clock.h"
#include "desktop/selection_service.h"
#include "os/virtual/desktop.h"
#include "selection_fixture.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::element_hiding_selected_text;
using os::virtual_desktop::AppDescription;
using os::virtual_desktop::ElementSpec;
using os::virtual_desktop::RunningApp;
using zunt::mac::SelectionResult;
using zunt::mac::SelectionService;

class SelectionCapture : public ondrix::test::SelectionFixture {
 protected:
  // Launches a TextEdit-like app in front; callers then focus a field or element in it.
  static RunningApp text_edit() {
    return launch_in_front({.name = "TextEdit", .bundle_id = "com.apple.TextEdit",
                            .executable = "/System/Applications/TextEdit.app/Contents/MacOS/TextEdit"});
  }
};

TEST_F(SelectionCapture, StartsWithoutCacheOrDiagnostics) {
  EXPECT_FALSE(service.has_valid_cache());
  EXPECT_EQ(service.cache_age_ms(), -1);
  EXPECT_EQ(service.last_capture_method(), "");
  EXPECT_EQ(service.last_failure_reason(), "");
}

TEST_F(SelectionCapture, AccessibilityReadsTheFocusedSelectionAndFillsTheCache) {
  // The range is offset 5, length 4. "Dear " is five characters, so the selection is "team".
  text_edit().focus_text_field("Dear team, the build is green", {5, 4});

  const SelectionResult result = service.capture_selected_text_for_action();
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.editable);
  EXPECT_EQ(result.text, "team");
  // The capture method is "ax", with no failure reason.
  expect_diagnostics("ax", "none");
  EXPECT_TRUE(service.has_valid_cache());
  EXPECT_GE(service.cache_age_ms(), 0);
}

TEST_F(SelectionCapture, EditableComesFromTheFlagTheRoleOrSettableAttributes) {
  struct Case {
    const char* name;
    const char* role;
    std::optional<bool> editable_flag;
    bool value_settable;
    bool selection_settable;
    bool editable;
  };
  // Each case focuses a new element with the same text. The role check outranks an editable flag
  // of false, and a settable value or selection makes an element editable whatever its role.
  const Case cases[] = {
      {"static text", "AXStaticText", std::nullopt, false, false, false},
      {"flag says editable", "AXStaticText", true, false, false, true},
      {"text role outranks the flag", "AXTextArea", false, false, false, true},
      {"document role", "AXDocument", std::nullopt, false, false, true},
      {"settable value", "AXWebArea", false, true, false, true},
      {"settable selection", "AXGroup", std::nullopt, false, true, true},
  };
  auto app = text_edit();
  for (const auto& c : cases) {
    ElementSpec element;
    element.role = c.role;
    element.value = "Some selected words";
    // Offset 5, length 8 of "Some selected words" is "selected".
    element.selection = os::accessibility::TextRange{5, 8};
    element.editable = c.editable_flag;
    element.value_settable = c.value_settable;
    element.selection_settable = c.selection_settable;
    app.focus(element);
    const auto result = service.read_selected_text_via_accessibility("test");
    ASSERT_TRUE(result.ok) << c.name;
    EXPECT_EQ(result.text, "selected") << c.name;
    EXPECT_EQ(result.editable, c.editable) << c.name;
  }
}

TEST_F(SelectionCapture, EveryAccessibilityFailureLeavesItsReason) {
  struct Case {
    const char* reason;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"accessibility_not_granted",
       [] {
         text_edit().focus_text_field("words", {0, 5});
         desk().accessibility().set_trusted(false);
       }},
      {"ax_system_wide_unavailable",
       [] {
         text_edit().focus_text_field("words", {0, 5});
         desk().accessibility().set_system_wide_element_available(false);
       }},
      {"ax_focused_element_unavailable", [] { desk().applications().launch({.name = "Background"}); }},
      {"ax_focused_element_unavailable",
       [] { launch_in_front({.name = "Legacy", .accessible = false}).focus_text_field("words", {0, 5}); }},
      {"ax_focused_element_unavailable", [] { text_edit(); }},
      {"ax_selected_text_read_failed",
       [] {
         ElementSpec canvas;
         canvas.role = "AXGroup";
         // An AXGroup with no value gives nothing to read as selected text.
         text_edit().focus(canvas);
       }},
      {"selection_empty", [] { text_edit().focus_text_field("words", {2, 0}); }},
      {"selection_empty",
       [] { text_edit().focus(element_hiding_selected_text("AXTextArea", "$ make test", {2, 4})); }},
  };
  for (const auto& c : cases) {
    // Each case starts from a clean desk, since the arrangements differ in trust and focus.
    desk().reset();
    c.arrange();
    const auto result = service.read_selected_text_via_accessibility("capture_selected_text_for_action");
    EXPECT_FALSE(result.ok) << c.reason;
    // A failure also reports not editable and empty text.
    EXPECT_FALSE(result.editable) << c.reason;
    EXPECT_EQ(result.text, "") << c.reason;
    expect_diagnostics("none", c.reason);
  }
  EXPECT_FALSE(service.has_valid_cache()) << "failures never fill the cache";
}

TEST_F(SelectionCapture, UntrustedProcessIsToldWhereToGrantAccess) {
  text_edit().focus_text_field("words", {0, 5});
  desk().accessibility().set_trusted(false);
  // The reason string passed in appears in the message, so the log names the caller that hit the
  // missing trust.
  const auto output = output_of([&] { service.read_selected_text_via_accessibility("probe_selected_text"); });
  EXPECT_NE(output.find("[SelectionService] AXIsProcessTrusted() returned false during probe_selected_text. Grant "
                        "Accessibility in System Settings > Privacy & Security > Accessibility."),
            std::string::npos)
      << output;
}

TEST_F(SelectionCapture, CacheFilledInOneApplicationIsRejectedOnceAnotherIsInFront) {
  auto first = text_edit();
  // Selects "first" and caches it against this app's pid.
  first.focus_text_field("first app text", {0, 5});
  ASSERT_TRUE(service.read_selected_text_via_accessibility("fill").ok);

  auto other = launch_in_front({.name = "Notes", .bundle_id = "com.apple.Notes"});
  // Bringing another app to the front makes the cache invalid at once.
  EXPECT_FALSE(service.has_valid_cache());
  SelectionResult result;
  const auto output = output_of([&] { result = service.try_cached_result("probe", "selection_missing"); });
  EXPECT_FALSE(result.ok);
  expect_diagnostics("none", "cache_frontmost_mismatch");
  EXPECT_NE(output.find("[SelectionService] probe - cache rejected (frontmost app changed from pid=" +
                        std::to_string(first.pid()) + " to pid=" + std::to_string(other.pid()) + ")"),
            std::string::npos)
      << output;

  // Invalid from now on, even with the first application back in front.
  EXPECT_EQ(service.cache_age_ms(), -1);
  desk().applications().bring_to_front(first);
  // A null reason records "selection_missing" here, since the cache was already invalidated.
  EXPECT_FALSE(service.try_cached_result("again", nullptr).ok);
  expect_diagnostics("none", "selection_missing");
}

TEST_F(SelectionCapture, ProbesFallBackToACacheYoungerThanTheirLimit) {
  auto app = text_edit();
  app.focus_text_field("remember this", {0, 8});
  ASSERT_TRUE(service.probe_selected_text().ok);
  // Collapses the live selection, so only the cache can answer.
  app.select({3, 0});  // the selection collapses
  zunt::mac::vtt_detail::advance_monotonic_clock_for_testing(20);

  // The cache is 20 ms old and the limit is 10 ms, so it is refused, yet it stays valid.
  SelectionResult result = service.probe_selected_text_with_cache_ttl_ms(10);
  EXPECT_FALSE(result.ok);
  expect_diagnostics("none", "selection_missing");
  EXPECT_TRUE(service.has_valid_cache()) << "age alone never invalidates the cache";

  for (int ttl : {0, -5, 5000}) {  // below 1 means 7000
    result = service.probe_selected_text_with_cache_ttl_ms(ttl);
    EXPECT_TRUE(result.ok) << ttl;
    EXPECT_EQ(result.text, "remember") << ttl;
    EXPECT_TRUE(result.editable) << ttl;
    expect_diagnostics("cache", "none");
  }

  service.clear_cache();
  EXPECT_FALSE(service.has_valid_cache());
  EXPECT_EQ(service.cache_age_ms(), -1);
  EXPECT_FALSE(service.probe_selected_text().ok);
  expect_diagnostics("none", "selection_missing");
}

TEST_F(SelectionCapture, ActionCaptureUsesTheCacheForALiveSelectionTheElementWillNotSpellOut) {
  // Terminal is launched with ignores_copy set, so the answer below comes from the cache.
  auto terminal_app = launch_in_front({.name = "Terminal", .bundle_id = "com.apple.Terminal", .ignores_copy = true});
  terminal_app.focus_text_field("$ make test", {2, 9});
  ASSERT_TRUE(service.read_selected_text_via_accessibility("fill").ok);

  // Same application, same selection, but now its element reports only
  // the range.
  terminal_app.focus(element_hiding_selected_text("AXTextArea", "$ make test", {2, 9}));

  // "make test" (offset 2, length 9 of "$ make test") is nine characters, above the minimum of 3.
  const auto result = service.capture_selected_text_for_action_with_min_chars(3);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "make test");
  expect_diagnostics("cache", "none");
}

TEST_F(SelectionCapture, WithoutALiveSelectionTheCacheIsSkipped) {
  auto app = text_edit();
  app.focus_text_field("cached words", {0, 6});
  ASSERT_TRUE(service.read_selected_text_via_accessibility("fill").ok);
  // A collapsed live selection makes the action capture skip the cache, even though it is fresh.
  app.select({4, 0});

  SelectionResult result;
  const auto output = output_of([&] { result = service.capture_selected_text_for_action(); });
  EXPECT_FALSE(result.ok);
  EXPECT_NE(output.find("[SelectionService] Skipping cached selection fallback (no live selection)"),
            std::string::npos);
  EXPECT_EQ(output.find("returning cached selection"), std::string::npos);
  EXPECT_EQ(service.last_capture_method(), "none");
}

TEST_F(SelectionCapture, ActionCaptureRefusesACacheOlderThanTwoSecondsThatProbesStillAccept) {
  auto app = launch_in_front({.name = "Viewer", .ignores_copy = true});
  app.focus_text_field("an old selection", {3, 3});
  ASSERT_TRUE(service.read_selected_text_via_accessibility("fill").ok);
  app.focus(element_hiding_selected_text("AXTextArea", "an old selection", {3, 3}));
  // 2050 ms is over the action capture's two-second limit, but within the probe's default TTL.
  zunt::mac::vtt_detail::advance_monotonic_clock_for_testing(2050);

  EXPECT_FALSE(service.capture_selected_text_for_action().ok);
  EXPECT_EQ(service.last_capture_method(), "none");
  const auto probed = service.probe_selected_text();
  EXPECT_TRUE(probed.ok);
  // Offset 3, length 3 of "an old selection" is "old".
  EXPECT_EQ(probed.text, "old");
  EXPECT_GE(service.cache_age_ms(), 2000);
}

TEST_F(SelectionCapture, TextOfOnlyBlanksIsTooShort) {
  auto app = launch_in_front({.name = "Viewer", .ignores_copy = true});
  // Every whitespace character, \v and \f included, counts as blank, so these selections are too
  // short and the capture tries the fallback.
  for (const char* text : {" \t\n\r\v\f ", "\n\n"}) {
    app.focus_text_field(text, {0, std::string(text).size()});
    SelectionResult result;
    const auto output = output_of([&] { result = service.capture_selected_text_for_action(); });
    EXPECT_FALSE(result.ok);
    EXPECT_NE(output.find("[SelectionService] AX selection too short, trying fallback capture"), std::string::npos);
  }
}

TEST_F(SelectionCapture, SyntheticCopyNeedsAPasteboardAndAFrontApplication) {
  struct Case {
    const char* reason;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"clipboard_unavailable",
       [] {
         text_edit().focus_text_field("words", {0, 5});
         desk().pasteboard().set_available(false);
       }},
      {"frontmost_app_missing", [] { desk().applications().launch({.name = "Background"}); }},
  };
  for (const auto& c : cases) {
    desk().reset();
    // Set after the reset, so that change_count can show the fallback never touched the user's
    // clipboard.
    desk().pasteboard().copy_text("the user's clipboard");
    const auto count = desk().pasteboard().change_count();
    c.arrange();
    // Both refusals happen before any synthetic copy, since the change count stays the same.
    const auto result = service.read_selected_text_via_clipboard_fallback();
    EXPECT_FALSE(result.ok) << c.reason;
    expect_diagnostics("none", c.reason);
    EXPECT_EQ(desk().pasteboard().change_count(), count) << c.reason;
  }
}

}  // namespace
