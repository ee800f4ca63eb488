// Capture through the synthetic copy: the focused application answers
// Command+C as a real one would, and the user's clipboard comes back.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/pasteboard_printing.h"
#include "desktop/selection_service.h"
#include "os/virtual/desktop.h"
#include "selection_fixture.h"
#include "os/keyboard.h"

namespace {

using namespace std::chrono_literals;
using os::virtual_desktop::AppDescription;
using os::virtual_desktop::ElementSpec;
using os::virtual_desktop::RunningApp;
using os::pasteboard::Item;
using zunt::mac::SelectionResult;
using zunt::mac::SelectionService;
namespace kb = os::keyboard;

const std::vector<Item> kUserClipboard = {
    {{"public.rtf", "{\\rtf1 Quarterly}"}, {"public.utf8-plain-text", "Quarterly"}, {"com.example.promise", std::nullopt}},
    {{"public.png", std::string("\x89PNG\0\x02", 6)}},
};
const std::vector<Item> kUserClipboardRestored = {
    {{"public.rtf", "{\\rtf1 Quarterly}"}, {"public.utf8-plain-text", "Quarterly"}},
    {{"public.png", std::string("\x89PNG\0\x02", 6)}},
};

class SelectionCopyCapture : public ondrix::test::SelectionFixture {
 protected:
  void SetUp() override {
    SelectionFixture::SetUp();
    desk().pasteboard().copy_items(kUserClipboard);
  }
  // A terminal whose text view tells the accessibility interface nothing.
  static RunningApp terminal_with_selection(const std::string& text, os::accessibility::TextRange selection) {
    // Not accessible, so the accessibility path reads nothing and capture has to fall back to the
    // synthetic copy.
    auto app = launch_in_front({.name = "Terminal", .bundle_id = "com.apple.Terminal", .accessible = false});
    app.focus_text_field(text, selection);
    return app;
  }

};

TEST_F(SelectionCopyCapture, CopiesWhatAccessibilityCannotReadAndPutsEveryItemBack) {
  // Range {2, 9}: from offset 2, nine characters of "$ make test && make deploy", which is "make
  // test".
  terminal_with_selection("$ make test && make deploy", {2, 9});

  const SelectionResult result = service.capture_selected_text_for_action();
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.editable) << "a copied selection always counts as editable";
  EXPECT_EQ(result.text, "make test");
  expect_diagnostics("clipboard", "none");
  // The copy overwrote the clipboard, so it comes back in restored form, without the type that had
  // no data.
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboardRestored);
  // A successful copy fills the selection cache.
  EXPECT_TRUE(service.has_valid_cache());
}

TEST_F(SelectionCopyCapture, ACopyThatChangesNothingRestoresNothingAndIsNoSelection) {
  // This viewer ignores Command+C, so the pasteboard keeps the user's older contents.
  auto viewer = launch_in_front({.name = "Viewer", .accessible = false, .ignores_copy = true});
  viewer.focus_text_field("protected text", {0, 9});
  // Snapshot proving that the service neither wrote nor restored anything.
  const auto count = desk().pasteboard().change_count();

  // Calls the fallback directly, so the accessibility path plays no part.
  const SelectionResult result = service.read_selected_text_via_clipboard_fallback();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "") << "the user's older clipboard is not the selection";
  expect_diagnostics("none", "clipboard_selection_empty");
  EXPECT_EQ(desk().pasteboard().change_count(), count) << "nothing changed, nothing restored";
  // Still the original form, entry without data included, because nothing was written back.
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboard);
}

TEST_F(SelectionCopyCapture, TheUserSwitchingApplicationDuringTheCopyFailsIt) {
  auto terminal = terminal_with_selection("$ ls -la", {2, 6});
  auto browser = desk().applications().launch({.name = "Safari"});
  // Answers the copy shortcut by bringing the browser forward, so the front application changes
  // during the copy.
  terminal.on_shortcut([&](char key) {
    if (key == 'c') desk().applications().bring_to_front(browser);
  });

  SelectionResult result;
  const auto log = output_of([&] { result = service.capture_selected_text_for_action(); });
  EXPECT_FALSE(result.ok);
  expect_diagnostics("none", "focus_changed");
  // The log names the pid the service expected in front, the terminal's, and the pid actually
  // found there, the browser's.
  EXPECT_NE(log.find("[SelectionService] Frontmost app changed: expected pid=" + std::to_string(terminal.pid()) +
                     ", current pid=" + std::to_string(browser.pid())),
            std::string::npos)
      << log;
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboardRestored) << "the copy changed it: put back";
}

TEST_F(SelectionCopyCapture, TwoCharactersAreTooShortForAMinimumOfThreeAllTheWay) {
  // Range {0, 2} gives "ok", two characters, below the minimum of three.
  launch_in_front({.name = "TextEdit"}).focus_text_field("ok then", {0, 2});

  SelectionResult result;
  const auto log = output_of([&] { result = service.capture_selected_text_for_action_with_min_chars(3); });
  EXPECT_FALSE(result.ok);
  expect_diagnostics("none", "selection_too_short");
  EXPECT_NE(log.find("[SelectionService] AX selection too short, trying fallback capture"), std::string::npos);
  EXPECT_NE(log.find("[SelectionService] action capture fallback to cache - returning cached selection"),
            std::string::npos);
  EXPECT_NE(log.find("[SelectionService] Cached selection too short, trying clipboard fallback"), std::string::npos);
  // The clipboard fallback ran and overwrote the clipboard, so the restored form comes back.
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboardRestored);

  // A minimum of 0 counts as 1.
  EXPECT_EQ(service.capture_selected_text_for_action_with_min_chars(0).text, "ok");
}

TEST_F(SelectionCopyCapture, WithoutAccessibilityTheCopyDecides) {
  // Range {5, 4} over "Dear team" gives "team". Without trust, the copy alone supplies the text.
  launch_in_front({.name = "TextEdit"}).focus_text_field("Dear team", {5, 4});
  desk().accessibility().set_trusted(false);

  SelectionResult result;
  const auto log = output_of([&] { result = service.capture_selected_text_for_action(); });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "team");
  expect_diagnostics("clipboard", "none");
  EXPECT_NE(log.find("AXIsProcessTrusted() returned false during capture_selected_text_for_action"),
            std::string::npos);
  // Nothing had been captured before, so there is no cache to fall back on.
  EXPECT_NE(log.find("[SelectionService] Skipping cached selection fallback (no live selection)"), std::string::npos);
}

TEST_F(SelectionCopyCapture, HeldShiftOptionAndControlAreLetGoButCommandIsNot) {
  terminal_with_selection("$ git status", {2, 10});
  auto& keyboard = desk().keyboard();
  // Cmd, left Shift, right Option and right Control are held physically before the capture starts.
  for (const char* key : {"Cmd", "LShift", "RAlt", "RCtrl"}) ASSERT_TRUE(keyboard.press(key)) << key;
  ASSERT_TRUE(keyboard.wait_until_delivered());
  // Clears what was recorded so far, so delivered() afterwards lists only what the capture sent.
  keyboard.clear_delivered();

  const auto result = service.capture_selected_text_for_action();
  ASSERT_TRUE(keyboard.wait_until_delivered());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "git status");

  std::vector<kb::KeyEvent> synthetic;
  for (const auto& event : keyboard.delivered()) {
    // Only synthetic events are kept, leaving out the physical presses.
    if (event.synthetic) synthetic.push_back(event);
  }
  // Five events: three modifier releases, then the key down and key up of C.
  ASSERT_EQ(synthetic.size(), 5u);
  // The releases are expected in this order: Shift, then right Option, then right Control.
  const kb::KeyCode released[] = {kb::key::shift, kb::key::right_option, kb::key::right_control};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(synthetic[i].type, kb::EventType::flags_changed);
    EXPECT_EQ(synthetic[i].key_code, released[i]);
    EXPECT_EQ(synthetic[i].flags, 0u) << "let go with every flag cleared";
  }
  EXPECT_EQ(synthetic[3].type, kb::EventType::key_down);
  EXPECT_EQ(synthetic[3].key_code, kb::key::c);
  // The key down carries only the command flag.
  EXPECT_EQ(synthetic[3].flags, kb::flag::command);
  EXPECT_EQ(synthetic[4].type, kb::EventType::key_up);
  // The physically held Command is never released by the service.
  EXPECT_TRUE(keyboard.is_held("Cmd"));
  // Lets go of the physical keys and waits for the events to arrive before the test ends.
  keyboard.release_all();
  ASSERT_TRUE(keyboard.wait_until_delivered());
}

}  // namespace
