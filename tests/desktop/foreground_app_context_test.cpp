/*
 * Tests how the foreground context (executable-style name, window title and browser host) is read
 * from the virtual desktop's front application. The fixture resets the desktop around each test,
 * and its helpers launch an app and bring it to the front. Only browsers get a host, probed from
 * the focused element and its ancestors or from the title. A found host is cached while the title
 * stays the same, and an empty probe is retried after a shorter time. Tests therefore change the
 * title or wait to force a fresh probe.
 */
#include "desktop/foreground_app_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/monotonic_clock.h"
#include "os/virtual/desktop.h"

namespace {

using namespace std::chrono_literals;
namespace vtt = zunt::mac::vtt_detail;
using os::virtual_desktop::AppDescription;
using os::virtual_desktop::ElementSpec;

class ForegroundAppContext : public ::testing::Test {
 protected:
  void SetUp() override { desk().reset(); }
  // Resetting in TearDown as well keeps front apps, trust and focus from leaking into other
  // desktop tests.
  void TearDown() override { desk().reset(); }

  static os::Desktop& desk() { return os::Desktop::instance(); }

  // Launching and bringing to front are separate steps on the virtual desktop, so the helper does
  // both.
  static os::virtual_desktop::RunningApp front(const AppDescription& description) {
    auto app = desk().applications().launch(description);
    desk().applications().bring_to_front(app);
    return app;
  }

  static os::virtual_desktop::RunningApp front_chrome() {
    return front({.name = "Google Chrome",
                  .bundle_id = "com.google.Chrome",
                  .executable = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"});
  }
};

TEST_F(ForegroundAppContext, NamesTheFrontApplicationAndItsWindow) {
  struct Case {
    AppDescription app;
    const char* exe_name;
  };
  const Case cases[] = {
      // A bundle identifier the table knows outranks the executable's name.
      {{"Microsoft Word", "com.microsoft.Word", "/Applications/Microsoft Word.app/Contents/MacOS/WordBinary"},
       "winword.exe"},
      // Unknown bundle identifier: the executable's name.
      {{"Editor Pro", "com.example.editorpro", "/Applications/Editor Pro.app/Contents/MacOS/EditorPro"},
       "editorpro.exe"},
      // No bundle identifier: the executable's name through the table.
      {{"Slack", "", "/Applications/Slack.app/Contents/MacOS/Slack"}, "slack.exe"},
      // No executable: the localised name.
      {{"Notes", "", ""}, "notepad.exe"},
      // Nothing to name it by.
      {{"", "", ""}, ""},
  };
  for (const auto& c : cases) {
    auto app = front(c.app);
    // The focused field and the title both hold host-like text, yet no host is reported, because
    // none of these apps is a browser.
    app.focus_text_field("Hello visit example.com/", {0, 0});
    app.set_window_title("Quarterly report - www.example.com/");
    const auto context = vtt::get_foreground_app_context();
    EXPECT_EQ(context.exe_name, c.exe_name) << c.app.executable;
    EXPECT_EQ(context.window_title, "Quarterly report - www.example.com/");
    EXPECT_EQ(context.url_host, "") << "only browsers get a host";
  }
}

TEST_F(ForegroundAppContext, NothingInFrontGivesAnEmptyContext) {
  front({.name = "Safari", .bundle_id = "com.apple.Safari"}).show_page("https://example.com/", "Example");
  // A browser showing a page is left running with nothing in front, so every field comes back
  // empty.
  desk().applications().bring_nothing_to_front();
  const auto context = vtt::get_foreground_app_context();
  EXPECT_EQ(context.exe_name, "");
  EXPECT_EQ(context.window_title, "");
  EXPECT_EQ(context.url_host, "");
}

TEST_F(ForegroundAppContext, WithoutAccessibilityOnlyTheNameIsKnown) {
  front_chrome().show_page("https://mail.example.com/inbox", "Inbox");
  // Without accessibility trust the title and host cannot be read, but the name still comes from
  // the application.
  desk().accessibility().set_trusted(false);
  const auto context = vtt::get_foreground_app_context();
  EXPECT_EQ(context.exe_name, "chrome.exe");
  EXPECT_EQ(context.window_title, "");
  EXPECT_EQ(context.url_host, "");
}

TEST_F(ForegroundAppContext, BrowserHostComesFromTheAddressField) {
  auto firefox = front({.name = "Firefox", .bundle_id = "org.mozilla.firefox",
                        .executable = "/Applications/Firefox.app/Contents/MacOS/firefox"});
  firefox.show_page("https://docs.example.com:8443/guide/start", "Getting started");
  const auto context = vtt::get_foreground_app_context();
  EXPECT_EQ(context.exe_name, "firefox.exe");
  EXPECT_EQ(context.window_title, "Getting started");
  // Only the host name is kept, so the scheme, port 8443 and path /guide/start are stripped.
  EXPECT_EQ(context.url_host, "docs.example.com");
}

TEST_F(ForegroundAppContext, BrowserHostFromTheWindowTitleWhenTheTreeShowsNone) {
  auto chrome = front_chrome();
  ElementSpec canvas;
  canvas.role = "AXGroup";
  // A focused group carrying no URL gives the tree nothing, so the host is taken from the window
  // title.
  chrome.focus(canvas);
  chrome.set_window_title("Team board - board.example.net");
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "board.example.net");
}

TEST_F(ForegroundAppContext, HostIsFoundOnTheNearestAncestorsOnly) {
  auto chrome = front_chrome();
  ElementSpec field;
  field.role = "AXTextArea";
  field.value = "draft text";
  ElementSpec plain;
  plain.role = "AXGroup";
  ElementSpec web_area;
  web_area.role = "AXWebArea";
  web_area.description = "https://forum.example.org/thread/42";
  chrome.set_window_title("Forum");

  // Fifth element up: still probed.
  chrome.focus(field, {plain, plain, plain, web_area});
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "forum.example.org");
  // Seventh: beyond the six elements probed. A changed title misses the cache.
  chrome.set_window_title("Forum.");
  chrome.focus(field, {plain, plain, plain, plain, plain, web_area});
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "");
}

TEST_F(ForegroundAppContext, SamePageWithinTheCacheTimeIsNotProbedAgain) {
  auto chrome = front_chrome();
  chrome.show_page("https://first.example.com/", "Shared title");
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "first.example.com");

  // The address changes but the title does not: the cached host answers.
  chrome.show_page("https://second.example.com/", "Shared title");
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "first.example.com");

  // Another application in front leaves the browser's cache alone.
  front({.name = "Notes", .bundle_id = "com.apple.Notes"}).focus_text_field("x", {0, 0});
  EXPECT_EQ(vtt::get_foreground_app_context().exe_name, "notepad.exe");
  desk().applications().bring_to_front(chrome);
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "first.example.com");

  // A changed title misses the cache at once.
  chrome.show_page("https://second.example.com/", "Another title");
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "second.example.com");
}

TEST_F(ForegroundAppContext, AProbeThatFoundNothingIsRetriedAfterItsShorterTime) {
  auto chrome = front_chrome();
  chrome.show_page("about:blank", "New Tab");
  const auto probed_at = vtt::monotonic_now_ms_internal();
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "");

  chrome.show_page("https://later.example.com/", "New Tab");
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "") << "still within 400 ms";

  // The sleep starts after the probe, so at least 401 ms separate the probe from the retry. The
  // assertion checks that the helper's own clock agrees.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + 401ms);
  ASSERT_GT(vtt::monotonic_now_ms_internal() - probed_at, 400);
  EXPECT_EQ(vtt::get_foreground_app_context().url_host, "later.example.com");
}

TEST_F(ForegroundAppContext, AMultiMegabyteValueIsScannedOnAWorkerThread) {
  // A web page's whole text as the focused element's value: no host until
  // its very end.
  std::string document;
  while (document.size() < (4u << 20)) document += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  // At over 4 MiB of text with the URL only at the very end, finding the host means scanning the
  // whole value.
  document += "Source: https://archive.example.com/doc/7";
  auto chrome = front_chrome();
  ElementSpec page;
  page.role = "AXWebArea";
  page.value = document;
  chrome.set_window_title("Very long document");
  chrome.focus(page);

  vtt::ForegroundAppContext context;
  // The call runs on a separate thread, which is joined before context is read, so no further
  // synchronisation is needed.
  std::thread worker([&] { context = vtt::get_foreground_app_context(); });
  worker.join();
  EXPECT_EQ(context.url_host, "archive.example.com");
}

}  // namespace
