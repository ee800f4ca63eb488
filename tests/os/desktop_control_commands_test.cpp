// The desktop control commands as another process sends them: untrusted
// lines in, one answer each, and the desktop changed as a person would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "common/temp_home.h"
#include "os/virtual/desktop.h"
#include "os/virtual/desktop_control_commands.h"
#include "os/virtual/wav_reader.h"
#include "os/web_view.h"
#include "os/window.h"

namespace {

using nlohmann::json;
using os::virtual_desktop::DesktopControlCommands;
using testing::HasSubstr;

// Feeds requests straight to a DesktopControlCommands with no socket, and resets the shared
// Desktop singleton before and after each test so launched applications, permissions and the
// pasteboard do not carry over.
class DesktopControlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { desk().reset(); }
  void TearDown() override { desk().reset(); }
  static os::Desktop& desk() { return os::Desktop::instance(); }

  // Serialises the request with dump() and hands the text to answer(), so built requests take the
  // same parsing path as a received line.
  json ask(const json& request) const { return commands_.answer(request.dump()); }

  // commands_ is built from this flag and a later change to it reaches its waits, as
  // WaitsGiveUpOnceTheServerStops relies on; it is declared first so it is initialised before
  // commands_.
  std::atomic<bool> stopping_{false};
  DesktopControlCommands commands_{stopping_};
};

// A substring of the error is enough, so the surrounding wording can change without breaking the
// cases.
struct Refusal {
  const char* request;
  const char* error;  // part of the answer's error
};

TEST_F(DesktopControlCommandsTest, RefusesWhatIsNoRequestAndSaysWhy) {
  // Unfinished JSON that is also very deep: the expected answer names the nesting, so depth is
  // refused before the missing end would make it merely not JSON.
  const std::string deep(100000, '[');
  // The cases run from text that is not JSON, through wrong shapes and field types, to well-formed
  // requests the desktop cannot carry out; a pid that is negative, too large or fractional is
  // refused alike, and "LCmd+" fails on the empty name after the plus.
  const Refusal cases[] = {
      {"", "not JSON"},
      {"launch TextEdit", "not JSON"},
      {"{\"command\": \"launch\"", "not JSON"},
      {deep.c_str(), "nested deeper"},
      {"[\"launch\"]", "must be a JSON object"},
      {"42", "must be a JSON object"},
      {"{}", "missing \"command\""},
      {"{\"command\": 7}", "\"command\" must be a string"},
      {"{\"command\": \"fly\"}", "unknown command \"fly\""},
      {"{\"command\": \"launch\"}", "missing \"name\""},
      {"{\"command\": \"launch\", \"name\": [\"TextEdit\"]}", "\"name\" must be a string"},
      {"{\"command\": \"launch\", \"name\": \"A\", \"front\": \"yes\"}", "\"front\" must be true or false"},
      {"{\"command\": \"front\", \"pid\": -3}", "\"pid\" must be a whole number"},
      {"{\"command\": \"front\", \"pid\": 18446744073709551615}", "\"pid\" must be a whole number"},
      {"{\"command\": \"front\", \"pid\": 2.5}", "\"pid\" must be a whole number"},
      {"{\"command\": \"front\", \"pid\": 99999}", "no application runs with pid 99999"},
      {"{\"command\": \"field\"}", "no application is in front"},
      {"{\"command\": \"permission\", \"kind\": \"camera\", \"grant\": true}", "one of accessibility, microphone"},
      {"{\"command\": \"key\", \"action\": \"tap\", \"keys\": \"LCmd+Nope\"}", "unknown key \"Nope\""},
      {"{\"command\": \"key\", \"action\": \"tap\", \"keys\": \"LCmd+\"}", "unknown key \"\""},
      {"{\"command\": \"key\", \"action\": \"release\", \"keys\": \"F1\"}", "\"F1\" is not down"},
      {"{\"command\": \"mic-play\", \"source\": \"wav\", \"path\": \"/no/such.wav\"}",
       "cannot open /no/such.wav: No such file or directory"},
      {"{\"command\": \"mic-play\", \"source\": \"tone\", \"duration_ms\": 10}", "missing \"frequency_hz\""},
      {"{\"command\": \"mic-play\", \"source\": \"tone\", \"frequency_hz\": 440, \"level\": 3, \"duration_ms\": 1}",
       "\"level\" must be a number from"},
      {"{\"command\": \"page-post\", \"page\": \"settings\", \"message\": {}}", "shows no settings page"},
      {"{\"command\": \"page-messages\", \"page\": \"toolbar\"}", "one of settings, overlay"},
      {"{\"command\": \"wait\", \"condition\": \"mic-finished\", \"timeout_ms\": 600001}", "from 0 to 600000"},
      {"{\"command\": \"wait\", \"condition\": \"field-text\"}", "one of \"equals\" and \"contains\""},
  };
  for (const auto& refusal : cases) {
    // Only the first 80 characters go into the trace, so the 100000-bracket case does not flood
    // the failure output.
    SCOPED_TRACE(std::string(refusal.request).substr(0, 80));
    // answer() is given the raw text, not ask(), since most of these cannot be built as json
    // values at all.
    const json answer = commands_.answer(refusal.request);
    EXPECT_EQ(answer["ok"], false);
    // value() with a default gives an empty string when error is absent, so a missing error fails
    // the match instead of throwing.
    EXPECT_THAT(answer.value("error", ""), HasSubstr(refusal.error));
  }
}

TEST_F(DesktopControlCommandsTest, TheFocusedFieldIsSetSelectedAndReadInTheApplicationInFront) {
  const json launched =
      ask({{"command", "launch"}, {"name", "TextEdit"}, {"bundle_id", "com.example.edit"}, {"front", true}});
  ASSERT_EQ(launched["ok"], true) << launched;
  // The pid is kept to check below that later commands act on this same application.
  const int pid = launched["pid"];
  EXPECT_EQ(desk().applications().frontmost_pid(), pid);

  // Without a selection the insertion point goes to the end.
  EXPECT_EQ(ask({{"command", "set-field"}, {"text", "Dear team"}}),
            json({{"ok", true}, {"pid", pid}, {"text", "Dear team"}, {"selection", {9, 0}}}));
  // A selection is start and length: "Dear team" has 9 characters, so the caret at the end is {9,
  // 0}, and {5, 4} covers "team"; on "ab", {1, 50} keeps start 1 and shrinks the length to the 1
  // character left.
  EXPECT_EQ(ask({{"command", "select"}, {"selection", {5, 4}}})["selection"], json({5, 4}));
  // A selection past the end is clamped, as the application does.
  EXPECT_EQ(ask({{"command", "set-field"}, {"text", "ab"}, {"selection", {1, 50}}, {"pid", pid}})["selection"],
            json({1, 1}));
  // The text is read back from the application on the desktop, not only from the answer.
  EXPECT_EQ(desk().applications().find(pid)->text(), "ab");
}

// Launching with a url puts that address in the front application's focused field, so field reads
// it with no set-field before.
TEST_F(DesktopControlCommandsTest, ABrowserShowsItsAddressInTheFocusedField) {
  const json launched = ask({{"command", "launch"},
                             {"name", "Browser"},
                             {"url", "https://example.com/page"},
                             {"title", "Example"},
                             {"front", true}});
  ASSERT_EQ(launched["ok"], true) << launched;
  EXPECT_EQ(ask({{"command", "field"}})["text"], "https://example.com/page");
}

// Each grant is checked on the desktop's own accessibility and microphone state, not only by the
// answer's ok.
TEST_F(DesktopControlCommandsTest, PermissionsAreGrantedAndRefused) {
  ASSERT_EQ(ask({{"command", "permission"}, {"kind", "accessibility"}, {"grant", false}})["ok"], true);
  EXPECT_FALSE(desk().accessibility().trusted());
  ASSERT_EQ(ask({{"command", "permission"}, {"kind", "microphone"}, {"grant", false}})["ok"], true);
  EXPECT_EQ(desk().microphone().authorization(), os::microphone::Authorization::denied);
  ASSERT_EQ(ask({{"command", "permission"}, {"kind", "microphone"}, {"grant", true}})["ok"], true);
  EXPECT_EQ(desk().microphone().authorization(), os::microphone::Authorization::authorized);
}

TEST_F(DesktopControlCommandsTest, AWaitThatRunsOutSaysSoWithWhatItLastSaw) {
  ask({{"command", "launch"}, {"name", "TextEdit"}, {"front", true}});
  ask({{"command", "set-field"}, {"text", "draft"}});
  const json answer =
      ask({{"command", "wait"}, {"condition", "field-text"}, {"equals", "final"}, {"timeout_ms", 0}});
  // With timeout 0 the condition is checked once: equals "final" fails, and the failure still
  // carries the last text seen, "draft".
  EXPECT_EQ(answer, json({{"ok", false}, {"error", "timed out after 0 ms"}, {"text", "draft"}}));
  // contains "raf" holds at once, and a success adds at_ms, when the text was seen.
  const json held = ask({{"command", "wait"}, {"condition", "field-text"}, {"contains", "raf"}, {"timeout_ms", 0}});
  EXPECT_EQ(held["ok"], true);
  EXPECT_EQ(held["text"], "draft");
  EXPECT_TRUE(held["at_ms"].is_number()) << held;
}

// A tone counts as finished only once something reads it from the microphone; with no input
// listening, the 250 ms tone stays unfinished.
TEST_F(DesktopControlCommandsTest, ASoundWithNobodyListeningHasNotFinished) {
  EXPECT_EQ(ask({{"command", "mic-play"}, {"source", "tone"}, {"frequency_hz", 440}, {"duration_ms", 250}}),
            json({{"ok", true}, {"duration_ms", 250}}));
  EXPECT_EQ(ask({{"command", "wait"}, {"condition", "mic-finished"}, {"timeout_ms", 0}})["ok"], false);
  // Nothing at all is over at once.
  ask({{"command", "mic-play"}, {"source", "silence"}, {"duration_ms", 0}});
  EXPECT_EQ(ask({{"command", "wait"}, {"condition", "mic-finished"}, {"timeout_ms", 0}})["ok"], true);
}

TEST_F(DesktopControlCommandsTest, ThePasteboardAndTheNotificationsAreRead) {
  // Before anything is copied the text is JSON null, not an empty string.
  EXPECT_EQ(ask({{"command", "pasteboard"}})["text"], nullptr);
  desk().pasteboard().copy_text("copied");
  const json board = ask({{"command", "pasteboard"}});
  EXPECT_EQ(board["text"], "copied");
  // change_count must match the desktop pasteboard's own counter.
  EXPECT_EQ(board["change_count"], desk().pasteboard().change_count());
  EXPECT_EQ(ask({{"command", "notifications"}}), json({{"ok", true}, {"notifications", json::array()}}));
}

// A page keeps only its newest messages; a mark stays a place in the whole
// sequence, so "--after" finds exactly what came after it.
TEST_F(DesktopControlCommandsTest, PageMessagesAfterAMarkStillHoldOnceTheOldestAreGone) {
  using os::virtual_desktop::kKeptPageMessages;
  // Messages come from script run in a real web view, as a page would post them, and are then read
  // under the page name settings.
  const auto window = os::window::create(os::WindowDescription{});
  const auto view = os::web_view::create(window, {0, 0, 100, 100}, os::WebViewConfiguration{});
  // Each message carries its index n, so order and dropping can be checked by value.
  const auto deliver = [&](std::size_t n, const char* type) {
    os::web_view::evaluate_script(view,
                                  "window.postMessage(JSON.parse('{\"type\":\"" + std::string(type) + "\",\"n\":" +
                                      std::to_string(n) + "}'), '*');",
                                  {});
  };
  const std::size_t sent = 2 * kKeptPageMessages + 100;  // the bound of both pages' deliveries, and more
  // Every tenth message is typed TEN and the rest ONE, so a type filter has a known answer.
  for (std::size_t n = 0; n < sent; ++n) deliver(n, n % 10 == 0 ? "TEN" : "ONE");

  const json all = ask({{"command", "page-messages"}, {"page", "settings"}});
  ASSERT_EQ(all["ok"], true) << all.dump().substr(0, 200);
  // The mark counts every message ever received, here sent, even though the oldest are gone.
  EXPECT_EQ(all["mark"], sent);
  // Of sent = 2 * kKeptPageMessages + 100 messages, the first 100 are dropped, so the oldest kept
  // has n = 100.
  ASSERT_EQ(all["messages"].size(), 2 * kKeptPageMessages);
  EXPECT_EQ(all["messages"].front()["n"], 100);  // the oldest went
  // received_ms has one entry per kept message.
  EXPECT_EQ(all["received_ms"].size(), 2 * kKeptPageMessages);

  // after m gives messages from place m on, so after sent - 25 with type TEN must return the TEN
  // messages among n = sent - 25 to sent - 1, built below by the same rule.
  const json tens = ask({{"command", "page-messages"}, {"page", "settings"}, {"type", "TEN"}, {"after", sent - 25}});
  json expected_tens = json::array();
  for (std::size_t n = sent - 25; n < sent; ++n) {
    if (n % 10 == 0) expected_tens.push_back({{"type", "TEN"}, {"n", n}});
  }
  EXPECT_EQ(tens["messages"], expected_tens);
  const std::size_t mark = all["mark"];
  deliver(sent, "LATER");
  const json later = ask({{"command", "page-messages"}, {"page", "settings"}, {"after", mark}});
  EXPECT_EQ(later["messages"], json::parse(R"([{"type":"LATER","n":)" + std::to_string(sent) + "}]"));
  // The one new message moves the mark to sent + 1.
  EXPECT_EQ(later["mark"], sent + 1);
  // The LATER message is already there, so a page-message wait with the same mark and type
  // succeeds with timeout 0 and returns it.
  const json waited = ask({{"command", "wait"}, {"condition", "page-message"}, {"page", "settings"}, {"type", "LATER"},
                           {"after", mark}, {"timeout_ms", 0}});
  EXPECT_EQ(waited["ok"], true) << waited;
  EXPECT_EQ(waited["message"]["n"], sent);
  // A mark older than everything kept finds the oldest kept.
  EXPECT_EQ(ask({{"command", "page-messages"}, {"page", "settings"}, {"after", 5}})["messages"].front()["n"], 101);
}

TEST_F(DesktopControlCommandsTest, WaitsGiveUpOnceTheServerStops) {
  // Set before the wait starts, so the 600000 ms wait must end with the quitting error instead of
  // running out its timeout.
  stopping_ = true;
  ask({{"command", "launch"}, {"name", "TextEdit"}, {"front", true}});
  const json answer =
      ask({{"command", "wait"}, {"condition", "field-text"}, {"equals", "never"}, {"timeout_ms", 600000}});
  EXPECT_EQ(answer["error"], "the program is quitting");
}

// Played from the connection's thread, which quitting joins: a path that
// names a FIFO, a device or a huge file must be refused, never read.
TEST_F(DesktopControlCommandsTest, AWavPathIsReadOnlyWhenItNamesARegularFileOfBoundedSize) {
  ondrix::test::TempDir dir;
  const auto fifo = dir.path() / "fifo.wav";
  // Opening a FIFO for reading blocks until a writer appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir.path() / "huge.wav";
  // The file starts like a WAV header, so its refusal must come from its size and not from a bad
  // header.
  ondrix::test::write_text(huge, "RIFF\xff\xff\xff\xffWAVE");
  std::filesystem::resize_file(huge, os::virtual_desktop::kLargestWavFile + 1);  // sparse: costs no disk
  // A FIFO, a character device, a directory and an oversized file, each to be refused by kind or
  // size.
  const Refusal cases[] = {
      {fifo.c_str(), " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {dir.path().c_str(), " is not a regular file"},
      {huge.c_str(), " is larger than 67108864 bytes"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.request);
    // Asked on another thread so a read stuck on the FIFO cannot hang the test; the 30 s wait
    // below decides.
    auto answered = std::async(std::launch::async, [&] {
      return ask({{"command", "mic-play"}, {"source", "wav"}, {"path", refusal.request}});
    });
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "still reading " << refusal.request;
      // A writer that comes and goes lets a reader stuck on the FIFO go.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      // The future from std::async waits in its destructor for its task, so the writer above must
      // free the stuck read before returning.
      return;
    }
    const json answer = answered.get();
    EXPECT_EQ(answer["ok"], false);
    EXPECT_THAT(answer.value("error", ""), HasSubstr(refusal.error));
  }
  EXPECT_TRUE(desk().microphone().finished_playing());  // nothing began to play
}

}  // namespace
