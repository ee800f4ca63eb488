/*
 * These tests use the singleton virtual desktop, reset before and after each test. They launch
 * virtual applications and read what the program sees through os::workspace and the accessibility
 * API. They cover the front application, the focused text field, its window and the failure
 * statuses. Further tests drive copy, paste and undo with keyboard chords and synthetic key
 * events, and check how the pasteboard's change count moves with copies, clears and resets.
 */
#include <gtest/gtest.h>

#include "common/pasteboard_printing.h"
#include "os/accessibility.h"
#include "os/virtual/desktop.h"
#include "os/keyboard.h"
#include "os/pasteboard.h"
#include "os/workspace.h"

namespace {

namespace ax = os::accessibility;
using os::virtual_desktop::ElementSpec;

class VirtualApplications : public ::testing::Test {
 protected:
  void SetUp() override { desk().reset(); }
  // The reset also runs after each test, so an application or pasteboard content from one test is
  // not left behind for whatever runs next.
  void TearDown() override { desk().reset(); }
  static os::Desktop& desk() { return os::Desktop::instance(); }
};

// Returns the Element a default construction gives whenever the system-wide read fails or names no
// element, so callers only need to test the result.
ax::Element focused_element() {
  const auto read = ax::copy_attribute_value(ax::system_wide_element(), ax::attribute::focused_ui_element);
  return read.ok() && read.element() ? *read.element() : ax::Element{};
}

TEST_F(VirtualApplications, TheWorkspaceNamesTheApplicationInFront) {
  // A fresh desktop has no application in front.
  EXPECT_FALSE(os::workspace::frontmost_application());
  auto editor = desk().applications().launch(
      {.name = "TextEdit", .bundle_id = "com.apple.TextEdit", .executable = "/Apps/TextEdit.app/Contents/MacOS/TextEdit"});
  auto notes = desk().applications().launch({.name = "Notes"});
  EXPECT_NE(editor.pid(), notes.pid());
  desk().applications().bring_to_front(editor);
  const auto front = os::workspace::frontmost_application();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, editor.pid());
  EXPECT_EQ(front->bundle_identifier, "com.apple.TextEdit");
  EXPECT_EQ(front->executable_path, "/Apps/TextEdit.app/Contents/MacOS/TextEdit");
  EXPECT_EQ(front->localized_name, "TextEdit");
  // After the front application quits, nothing is frontmost: Notes does not take its place.
  editor.quit();
  EXPECT_FALSE(os::workspace::frontmost_application());
}

TEST_F(VirtualApplications, TheFocusedElementAnswersWhatItShows) {
  auto editor = desk().applications().launch({.name = "TextEdit"});
  desk().applications().bring_to_front(editor);
  editor.set_window_title("Letter.rtf");
  // A range is an offset and a length, so {5, 4} in "Dear team" selects "team".
  editor.focus_text_field("Dear team", {5, 4});

  const auto field = focused_element();
  ASSERT_TRUE(field);
  EXPECT_EQ(*ax::copy_attribute_value(field, ax::attribute::selected_text).string(), "team");
  EXPECT_EQ(*ax::copy_attribute_value(field, ax::attribute::selected_text_range).range(), (ax::TextRange{5, 4}));
  EXPECT_EQ(*ax::copy_attribute_value(field, ax::attribute::role).string(), "AXTextField");
  EXPECT_TRUE(ax::is_attribute_settable(field, ax::attribute::value).settable);
  // value is settable, but the field reports no editable attribute at all.
  EXPECT_EQ(ax::copy_attribute_value(field, ax::attribute::editable).status, ax::Status::attribute_unsupported);

  const auto window = ax::copy_attribute_value(ax::application_element(editor.pid()), ax::attribute::focused_window);
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(*ax::copy_attribute_value(*window.element(), ax::attribute::title).string(), "Letter.rtf");
  EXPECT_EQ(*ax::copy_attribute_value(field, ax::attribute::parent).element(), *window.element());

  // A new focus makes the old element's handle stale.
  editor.focus_text_field("Other", {0, 0});
  // The field's handle was read before the new focus, so it is now rejected as invalid rather than
  // showing the new field's value.
  EXPECT_EQ(ax::copy_attribute_value(field, ax::attribute::value).status, ax::Status::invalid_element);
}

TEST_F(VirtualApplications, ReadsFailAsTheSystemMakesThemFail) {
  // An application launched with accessible = false makes the focused-element read fail with
  // cannot_complete.
  auto legacy = desk().applications().launch({.name = "Legacy", .accessible = false});
  desk().applications().bring_to_front(legacy);
  legacy.focus_text_field("text", {0, 4});
  EXPECT_EQ(ax::copy_attribute_value(ax::system_wide_element(), ax::attribute::focused_ui_element).status,
            ax::Status::cannot_complete);

  auto editor = desk().applications().launch({.name = "TextEdit"});
  desk().applications().bring_to_front(editor);
  editor.focus_text_field("text", {0, 4});
  // Withdrawing trust makes every read fail with api_disabled. Trust is then restored for the rest
  // of the test.
  desk().accessibility().set_trusted(false);
  EXPECT_EQ(ax::copy_attribute_value(ax::system_wide_element(), ax::attribute::focused_ui_element).status,
            ax::Status::api_disabled);
  desk().accessibility().set_trusted(true);

  ElementSpec terminal;
  terminal.role = "AXTextArea";
  terminal.value = "$ ls";
  terminal.selection = ax::TextRange{2, 2};
  // The selection {2, 2} covers "ls", but an element that does not report selected text answers
  // the read successfully with an empty string.
  terminal.reports_selected_text = false;
  editor.focus(terminal);
  const auto read = ax::copy_attribute_value(focused_element(), ax::attribute::selected_text);
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(*read.string(), "");

  editor.quit();
  // Once quit, the application's pid no longer gives an element.
  EXPECT_FALSE(ax::application_element(editor.pid()));
}

// What a person does: select, copy, move the caret, paste, undo; keys that
// are not plain Command shortcuts change nothing.
TEST_F(VirtualApplications, TheFrontApplicationAnswersCopyPasteAndUndo) {
  auto editor = desk().applications().launch({.name = "TextEdit"});
  desk().applications().bring_to_front(editor);
  // {4, 5} selects "green".
  editor.focus_text_field("red green blue", {4, 5});
  auto& keyboard = desk().keyboard();
  // Presses a chord, releases it and waits until the keys reach the front application. A failed
  // ASSERT only returns from this lambda.
  const auto shortcut = [&](const char* chord) {
    ASSERT_TRUE(keyboard.hold(chord)) << chord;
    keyboard.release_all();
    ASSERT_TRUE(keyboard.wait_until_delivered());
  };

  shortcut("Cmd+C");
  EXPECT_EQ(desk().pasteboard().text(), "green");
  editor.select({0, 0});
  shortcut("Cmd+V");
  // Pasting at the empty selection {0, 0} inserts "green" at the start and leaves the caret after
  // it, at 5.
  EXPECT_EQ(editor.text(), "greenred green blue");
  EXPECT_EQ(editor.selection(), (ax::TextRange{5, 0}));
  shortcut("Cmd+Shift+Z");  // redo, which this editor does not offer
  // Neither the unsupported redo nor a Control chord changes the text.
  shortcut("Ctrl+V");
  EXPECT_EQ(editor.text(), "greenred green blue");
  // Undo removes the paste and puts back both the text and the empty selection at 0.
  shortcut("Cmd+Z");
  EXPECT_EQ(editor.text(), "red green blue");
  EXPECT_EQ(editor.selection(), (ax::TextRange{0, 0}));

  // Synthetic keys from the program arrive the same way.
  editor.select({10, 4});
  // A key-down and a key-up with the Command flag act as Cmd+C on the selection {10, 4}, which is
  // "blue".
  os::keyboard::post_key_event(os::keyboard::key::c, os::keyboard::flag::command, true);
  os::keyboard::post_key_event(os::keyboard::key::c, os::keyboard::flag::command, false);
  ASSERT_TRUE(keyboard.wait_until_delivered());
  EXPECT_EQ(desk().pasteboard().text(), "blue");
}

TEST_F(VirtualApplications, SomeApplicationsIgnoreCopyAndNothingSelectedCopiesNothing) {
  desk().pasteboard().copy_text("before");
  // Neither copy below may change the count, so it is taken before them.
  const auto count = desk().pasteboard().change_count();
  auto viewer = desk().applications().launch({.name = "Viewer", .ignores_copy = true});
  desk().applications().bring_to_front(viewer);
  // Everything is selected, but an application marked ignores_copy leaves the pasteboard alone.
  viewer.focus_text_field("protected", {0, 9});
  ASSERT_TRUE(desk().keyboard().hold("Cmd+C"));
  desk().keyboard().release_all();
  ASSERT_TRUE(desk().keyboard().wait_until_delivered());

  auto editor = desk().applications().launch({.name = "TextEdit"});
  desk().applications().bring_to_front(editor);
  // A selection of length 0 (a bare caret) copies nothing.
  editor.focus_text_field("caret only", {3, 0});
  ASSERT_TRUE(desk().keyboard().hold("Cmd+C"));
  desk().keyboard().release_all();
  ASSERT_TRUE(desk().keyboard().wait_until_delivered());

  EXPECT_EQ(desk().pasteboard().change_count(), count);
  EXPECT_EQ(desk().pasteboard().text(), "before");
}

TEST_F(VirtualApplications, PasteboardCountsEveryClearAndKeepsCountingAcrossReset) {
  const auto start = os::pasteboard::change_count();
  // One item offered in two types counts as a single change.
  desk().pasteboard().copy_items({{{"public.rtf", "{\\rtf1 x}"}, {os::pasteboard::plain_text_type, "x"}}});
  EXPECT_EQ(os::pasteboard::change_count(), start + 1);
  EXPECT_EQ(os::pasteboard::string(), "x");
  EXPECT_EQ(os::pasteboard::string("public.rtf"), "{\\rtf1 x}");

  // clear_contents returns the new count, one more than after the copy.
  const auto cleared = os::pasteboard::clear_contents();
  EXPECT_EQ(cleared, start + 2);
  EXPECT_TRUE(os::pasteboard::items().empty());
  EXPECT_TRUE(os::pasteboard::set_string("y"));
  // Writing right after a clear does not raise the count again.
  EXPECT_EQ(os::pasteboard::change_count(), cleared) << "writing after a clear is the same change";

  // A desktop reset empties the pasteboard, but the count still rises rather than starting over.
  desk().reset();
  EXPECT_GT(os::pasteboard::change_count(), cleared);
  EXPECT_FALSE(os::pasteboard::string());
}

}  // namespace
