/*
 * Tests the selection service's text output paths on the virtual desktop: pasting through the
 * pasteboard with a synthetic keystroke, replacing the selection, and leaving text on the
 * pasteboard. Each test starts with a clipboard holding rich text, a type with no data and binary
 * data. The expectations compare it with the restored form, which drops the entry that had no
 * data. settle serves the main loop until the service reports no restore still pending. Failure
 * cases cover empty text, a missing front application or pasteboard, text that is not UTF-8,
 * refused writes and a change of front application.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/captured_output.h"
#include "common/pasteboard_printing.h"
#include "desktop/selection_service.h"
#include "os/virtual/desktop.h"
#include "selection_fixture.h"
#include "os/main_loop.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::stderr_of;
using os::virtual_desktop::RunningApp;
using os::pasteboard::Item;
using zunt::mac::SelectionService;

// The user's clipboard: rich text with its plain form and a type announced
// without data, and an image.
const std::vector<Item> kUserClipboard = {
    {{"public.rtf", "{\\rtf1 Hello}"}, {"public.utf8-plain-text", "Hello"}, {"com.example.promise", std::nullopt}},
    {{"public.png", std::string("\x89PNG\0\x01", 6)}},
};
// The same as it comes back: what had no data is not kept.
const std::vector<Item> kUserClipboardRestored = {
    {{"public.rtf", "{\\rtf1 Hello}"}, {"public.utf8-plain-text", "Hello"}},
    {{"public.png", std::string("\x89PNG\0\x01", 6)}},
};

class TextOutput : public ondrix::test::SelectionFixture {
 protected:
  // Seeds the clipboard after the base SetUp, because that SetUp resets the desktop and would wipe
  // it.
  void SetUp() override {
    SelectionFixture::SetUp();
    desk().pasteboard().copy_items(kUserClipboard);
  }

  // Shorthand that takes only a name. It hides the base's overload within these tests.
  static RunningApp launch_in_front(const char* name) { return SelectionFixture::launch_in_front({.name = name}); }
  // Serves the main loop until no restore of the user's pasteboard is still
  // to come.
  void settle() {
    EXPECT_TRUE(os::MainLoop::instance().run_until([&] { return !service.clipboard_restore_pending(); }, 5s));
  }
};

// Empty text is refused before anything is written, so the change count holds and even the entry
// without data survives.
TEST_F(TextOutput, EmptyTextTouchesNothing) {
  launch_in_front("TextEdit").focus_text_field("", {0, 0});
  const auto count = desk().pasteboard().change_count();
  EXPECT_FALSE(service.output_text_via_clipboard_paste(""));
  EXPECT_FALSE(service.replace_selected_text(""));
  EXPECT_FALSE(service.output_text_to_clipboard(""));
  EXPECT_EQ(desk().pasteboard().change_count(), count);
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboard);
}

TEST_F(TextOutput, PasteNeedsAPasteboardAndAFrontApplication) {
  // Launched but never brought to the front.
  desk().applications().launch({.name = "Background"});
  const auto count = desk().pasteboard().change_count();
  EXPECT_FALSE(service.output_text_via_clipboard_paste("hello"));
  EXPECT_EQ(desk().pasteboard().change_count(), count);

  launch_in_front("TextEdit").focus_text_field("", {0, 0});
  // The paste is refused without a writable pasteboard even when an application is in front.
  desk().pasteboard().set_available(false);
  EXPECT_FALSE(service.output_text_via_clipboard_paste("hello"));
  EXPECT_EQ(desk().pasteboard().change_count(), count);
}

TEST_F(TextOutput, TextThatIsNotUtf8IsRefusedAndTheUserClipboardComesBack) {
  auto editor = launch_in_front("TextEdit");
  editor.focus_text_field("keep", {4, 0});
  // The string is not valid UTF-8. The service had already saved the clipboard, and it puts back
  // the restored form; the editor gets nothing.
  EXPECT_FALSE(service.output_text_via_clipboard_paste(std::string("bad \xC3\x28 bytes")));
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboardRestored);
  EXPECT_EQ(editor.text(), "keep");
  // A single byte that is not UTF-8 is refused by the plain write too.
  EXPECT_FALSE(service.write_clipboard_text(std::string("\xFF")));
}

TEST_F(TextOutput, FailedPasteboardWritesAreRetriedTwice) {
  // refused is how many writes the pasteboard turns down, written is the expected result, and log
  // is the exact standard error.
  struct Case {
    int refused;
    bool written;
    const char* log;
  };
  // One attempt plus two retries. With 0 to 2 refusals the write succeeds and reports the retries
  // used. With 3 refusals all attempts fail and the log says retries=3.
  const Case cases[] = {
      {0, true, ""},
      {1, true, "[SelectionService] Clipboard write succeeded after retries=1\n"},
      {2, true, "[SelectionService] Clipboard write succeeded after retries=2\n"},
      {3, false, "[SelectionService] Clipboard write failed after retries=3\n"},
  };
  for (const auto& c : cases) {
    // Each case sets its own number of refusals, so the cases do not carry over into each other.
    desk().pasteboard().refuse_next_writes(c.refused);
    bool written = false;
    const auto log = stderr_of([&] { written = service.output_text_to_clipboard("notes"); });
    EXPECT_EQ(written, c.written) << c.refused;
    EXPECT_EQ(log, c.log) << c.refused;
    // The text is checked only when the write succeeded, since a failed write leaves the
    // pasteboard as it was.
    if (c.written) {
      EXPECT_EQ(desk().pasteboard().text(), "notes");
    }
  }
}

TEST_F(TextOutput, APasteWhoseWriteFailsPutsTheUserClipboardBack) {
  launch_in_front("TextEdit").focus_text_field("", {0, 0});
  // All three attempts are refused, so the paste fails and the saved clipboard is written back.
  desk().pasteboard().refuse_next_writes(3);
  EXPECT_FALSE(service.output_text_via_clipboard_paste("dictated"));
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboardRestored);
}

TEST_F(TextOutput, LeavingTextOnThePasteboardRestoresNothing) {
  EXPECT_TRUE(service.output_text_to_clipboard("summary for later"));
  // Settling shows that no pending restore overwrites text that was meant to stay.
  settle();
  EXPECT_EQ(desk().pasteboard().text(), "summary for later");
  EXPECT_EQ(desk().pasteboard().items().size(), 1u);
  EXPECT_EQ(service.read_clipboard_text(), "summary for later");
}

TEST_F(TextOutput, FrontApplicationChangingBeforeTheKeyPressMeansNoPaste) {
  auto editor = launch_in_front("TextEdit");
  editor.focus_text_field("Dear team, ", {11, 0});
  auto chat = desk().applications().launch({.name = "Slack"});
  chat.focus_text_field("", {0, 0});
  // The moment the text lands on the pasteboard, the user clicks the chat.
  desk().pasteboard().set_change_observer([&] {
    if (desk().pasteboard().text() == "the build is green") desk().applications().bring_to_front(chat);
  });

  bool pasted = true;
  const auto log = stderr_of([&] { pasted = service.output_text_via_clipboard_paste("the build is green"); });
  // Removed while the chat it refers to is still alive, so later pasteboard changes run no stale
  // code.
  desk().pasteboard().set_change_observer(nullptr);

  EXPECT_FALSE(pasted);
  EXPECT_NE(log.find("[SelectionService] Frontmost app changed: expected pid=" + std::to_string(editor.pid()) +
                     ", current pid=" + std::to_string(chat.pid())),
            std::string::npos)
      << log;
  // No settle is needed: the failed paste restores the clipboard before returning.
  EXPECT_EQ(desk().pasteboard().items(), kUserClipboardRestored) << "put back at once";
  EXPECT_EQ(editor.text(), "Dear team, ");
  // Neither application received the text.
  EXPECT_EQ(chat.text(), "");
}

}  // namespace
