// Pasting into the application in front: the focused application answers
// Command+V as a real one would, and the user's clipboard comes back unless
// somebody wrote to it meanwhile.

#include <gtest/gtest.h>

#include <optional>

#include "common/pasteboard_printing.h"
#include "desktop/selection_service.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace {

using namespace std::chrono_literals;
using os::virtual_desktop::RunningApp;
using os::pasteboard::Item;
using zunt::mac::SelectionService;

constexpr auto kBound = 5s;

const std::vector<Item> kUserClipboard = {
    {{"public.html", "<b>Hi</b>"}, {"public.utf8-plain-text", "Hi"}},
    {{"public.file-url", "file:///Users/me/notes.txt"}},
};

class TextOutputPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    desk().reset();
    desk().pasteboard().copy_items(kUserClipboard);
    editor.emplace(desk().applications().launch({.name = "TextEdit", .bundle_id = "com.apple.TextEdit"}));
    desk().applications().bring_to_front(*editor);
    editor->focus_text_field("Dear team, ", {11, 0});
  }
  void TearDown() override { desk().reset(); }

  static os::Desktop& desk() { return os::Desktop::instance(); }
  static os::MainLoop& loop() { return os::MainLoop::instance(); }

  static bool clipboard_restored() { return desk().pasteboard().items() == kUserClipboard; }
  // Serves the main loop until no restore of the user's pasteboard is still
  // to come.
  void settle() { EXPECT_TRUE(loop().run_until([&] { return !service.clipboard_restore_pending(); }, kBound)); }

  std::optional<RunningApp> editor;
  SelectionService service;
};

TEST_F(TextOutputPaste, PastesAtTheSelectionThenPutsTheClipboardBack) {
  EXPECT_TRUE(service.output_text_via_clipboard_paste("the build is green."));
  EXPECT_TRUE(loop().run_until([&] { return editor->text() == "Dear team, the build is green."; }, kBound));
  EXPECT_TRUE(loop().run_until(clipboard_restored, kBound));

  // The selection is replaced, as the commands do it.
  editor->select({0, 4});
  EXPECT_TRUE(service.replace_selected_text("Hello"));
  EXPECT_TRUE(loop().run_until([&] { return editor->text() == "Hello team, the build is green."; }, kBound));
  EXPECT_TRUE(loop().run_until(clipboard_restored, kBound));
}

TEST_F(TextOutputPaste, ANewerCopyWithinTheRestoreDelayWins) {
  EXPECT_TRUE(service.output_text_via_clipboard_paste("pasted"));
  // The user copies something before the restore comes due.
  desk().pasteboard().copy_text("copied right after");
  settle();
  EXPECT_EQ(editor->text(), "Dear team, pasted");
  EXPECT_EQ(desk().pasteboard().text(), "copied right after");
  EXPECT_EQ(desk().pasteboard().items().size(), 1u);
}

TEST_F(TextOutputPaste, TwoPastesWithinTheRestoreDelayKeepTheUserClipboard) {
  EXPECT_TRUE(service.output_text_via_clipboard_paste("first. "));
  EXPECT_TRUE(service.output_text_via_clipboard_paste("second."));
  EXPECT_TRUE(loop().run_until([&] { return editor->text() == "Dear team, first. second."; }, kBound));
  settle();
  EXPECT_TRUE(clipboard_restored());
}

TEST_F(TextOutputPaste, ACaptureRightAfterAPasteKeepsTheUserClipboard) {
  EXPECT_TRUE(service.output_text_via_clipboard_paste("fresh words"));
  // Before the restore: a command captures the selection by copying it.
  editor->select({11, 5});
  desk().accessibility().set_trusted(false);  // no accessibility: the copy it is
  const auto captured = service.capture_selected_text_for_action();
  EXPECT_TRUE(captured.ok);
  EXPECT_EQ(captured.text, "fresh");
  EXPECT_EQ(service.last_capture_method(), "clipboard");
  settle();
  EXPECT_TRUE(clipboard_restored());
}

TEST_F(TextOutputPaste, UndoTakesThePasteBack) {
  EXPECT_TRUE(service.output_text_via_clipboard_paste("oops"));
  EXPECT_TRUE(loop().run_until([&] { return editor->text() == "Dear team, oops"; }, kBound));
  ASSERT_TRUE(desk().keyboard().hold("Cmd+Z"));
  desk().keyboard().release_all();
  EXPECT_TRUE(loop().run_until([&] { return editor->text() == "Dear team, "; }, kBound));
  EXPECT_EQ(editor->selection(), (os::accessibility::TextRange{11, 0}));
}

}  // namespace
