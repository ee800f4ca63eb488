// The application bundle driven from outside, only through
// ondrix-desktopctl, as a developer's script drives it.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_mode.h"
#include "common/launched_process.h"
#include "common/temp_home.h"
#include "os/desktop_control_client.h"
#include "os/virtual/desktop_control_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::LaunchedProcess;
using ondrix::test::TempDir;
using testing::HasSubstr;

// A JSON line that fails to parse becomes a discarded value rather than an exception, because
// parse is called with exceptions turned off.
struct Reply {
  std::optional<int> exit_code;
  json answer;  // the printed line
};

class DesktopControlLaunch : public ::testing::Test {
 protected:
  // HOME points at the test's own folder, and both the tool and the program derive the socket path
  // from it, as the first test checks. The other names are passed with no value.
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home_.path().string()},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"ZUNT_SUPPORT_FILE_LOGS", std::nullopt},
            {"ZUNT_SUPPORT_LOG_FILE", std::nullopt},
            {"SETTINGS_DEMO", std::nullopt}};
  }
  // Runs the tool once and waits up to 60 seconds. When the output has no newline, find returns
  // npos and substr(0, npos) takes the whole output.
  Reply ctl(const std::vector<std::string>& arguments) const {
    LaunchedProcess tool(ONDRIX_DESKTOPCTL, arguments, environment());
    Reply reply;
    reply.exit_code = tool.wait_for_exit(60s);
    const std::string output = tool.output();
    reply.answer = json::parse(output.substr(0, output.find('\n')), nullptr, false);
    return reply;
  }

  // This is a fresh folder for each test, so no socket, settings or notes are left over from an
  // earlier run.
  TempDir home_;
};

TEST_F(DesktopControlLaunch, AScriptDrivesTheRunningBundlesDesktop) {
  const auto socket = home_.path() / "Library/Application Support/Zunt/ondrix-desktop-control.sock";
  // "where" answers without connecting, so it works before anything serves. The second call's exit
  // code 1 marks a failed connection, unlike the 2 of a usage mistake.
  EXPECT_EQ(ctl({"where"}).answer["socket"], socket.string());
  // Nobody serves yet.
  EXPECT_EQ(ctl({"pasteboard"}).exit_code, 1);

  LaunchedProcess app(ONDRIX_EXECUTABLE, {}, environment());
  // Waiting for the serving line puts every later ctl call after the server exists. Without this
  // wait, the calls could race the program's start.
  ASSERT_TRUE(app.wait_for_output("[DesktopControl] Serving at " + socket.string(), 30s)) << app.output();
  // Mode 0600 means only the owner may connect to the socket.
  EXPECT_EQ(ondrix::test::mode_of(socket), 0600u);

  Reply launched = ctl({"launch", "--name", "TextEdit", "--bundle-id", "com.example.edit", "--front"});
  ASSERT_EQ(launched.exit_code, 0) << launched.answer;
  // Traced as start,length: 6,5 in "hello world" selects "world", and the copy puts that on the
  // pasteboard, as the next check shows.
  EXPECT_EQ(ctl({"field", "set", "hello world", "--selection", "6,5"}).answer["text"], "hello world");
  EXPECT_EQ(ctl({"key", "tap", "LCmd+C"}).exit_code, 0);
  EXPECT_EQ(ctl({"pasteboard"}).answer["text"], "world");
  // Selecting 0,5 covers "hello", and pasting "world" over it gives "world world". The text is
  // awaited rather than read at once, because the key reaches the field asynchronously.
  EXPECT_EQ(ctl({"field", "select", "0,5"}).exit_code, 0);
  EXPECT_EQ(ctl({"key", "tap", "LCmd+V"}).exit_code, 0);
  Reply pasted = ctl({"wait", "field-text", "--equals", "world world", "--timeout-ms", "10000"});
  EXPECT_EQ(pasted.exit_code, 0) << pasted.answer;

  // The settings page asks for the saved notes and gets them.
  Reply posted = ctl({"page", "post", "settings", R"({"type": "GET_SAVED_NOTES"})"});
  ASSERT_EQ(posted.exit_code, 0) << posted.answer;
  // The post answers with a mark. Waiting and listing with --after that mark only count messages
  // sent after this post, so an earlier SAVED_NOTES_LIST cannot satisfy either call.
  const std::string mark = std::to_string(posted.answer["mark"].get<int>());
  Reply answered =
      ctl({"wait", "page-message", "settings", "--type", "SAVED_NOTES_LIST", "--after", mark, "--timeout-ms", "10000"});
  ASSERT_EQ(answered.exit_code, 0) << answered.answer;
  // The fresh HOME holds no notes, so the list is empty.
  EXPECT_EQ(answered.answer["message"]["payload"]["notes"], json::array());
  EXPECT_THAT(ctl({"page", "messages", "settings", "--type", "SAVED_NOTES_LIST", "--after", mark}).answer.dump(),
              HasSubstr("SAVED_NOTES_LIST"));

  EXPECT_EQ(ctl({"permission", "microphone", "refuse"}).exit_code, 0);
  EXPECT_EQ(ctl({"permission", "microphone", "grant"}).exit_code, 0);
  // The tool answers with the duration it was asked to play.
  EXPECT_EQ(ctl({"mic", "play", "--tone", "440", "--duration-ms", "100"}).answer["duration_ms"], 100);
  // Whether the tone plays to its end depends on whether the program listens
  // (signed out it only warms its input up at start); nothing at all is over
  // at once.
  EXPECT_EQ(ctl({"mic", "play", "--silence", "0"}).exit_code, 0);
  EXPECT_EQ(ctl({"wait", "mic-finished"}).exit_code, 0);

  EXPECT_EQ(ctl({"notifications"}).answer["ok"], true);
  Reply unknown = ctl({"key", "tap", "NoSuchKey"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.answer["error"], "unknown key \"NoSuchKey\"");

  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait_for_exit(30s), 0) << app.output();
  // The program exits 0 on SIGTERM and removes its socket file as it quits.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(DesktopControlLaunch, UsageMistakesAreToldWithoutSendingAnything) {
  // Something listens where the tool looks, and counts who comes.
  const auto socket = home_.path() / "Library/Application Support/Zunt/ondrix-desktop-control.sock";
  std::filesystem::create_directories(socket.parent_path());
  // The listener is non-blocking, so the accept4 below returns -1 at once when nobody connected,
  // instead of hanging the test.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so sun_path always ends in a NUL.
  socket.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The backlog of 64 is larger than the 20 mistakes, so any connection the tool made would wait
  // in the queue and be found by accept4.
  ASSERT_EQ(::listen(listener, 64), 0);

  const std::vector<std::string> mistakes[] = {
      {"launch"},
      {"field", "select", "3"},
      {"wait", "field-text", "--timeout-ms", "soon"},
      {"key", "tap"},
      {"page", "post", "settings", "{not json"},
      {"fly"},
      {"pasteboard", "--socket"},
      {"mic", "play", "--tone", "440"},
      {"mic", "play", "--tone", "440", "--duration-ms", "10", "--level", "2"},
      {"mic", "play", "--tone", "nan", "--duration-ms", "10"},
      {"wait", "field-text"},
      {"wait", "field-text", "--equals", "a", "--contains", "b"},
      {"wait", "page-message", "settings"},
      {"wait", "page-message", "toolbar", "--type", "X"},
      {"wait", "fire"},
      {"key", "smash", "F1"},
      {"permission", "camera", "grant"},
      {"permission", "microphone", "maybe"},
      {"page", "messages", "toolbar"},
      {"pasteboard", "--front"},
  };
  for (const auto& mistake : mistakes) {
    std::string words;
    for (const auto& word : mistake) words += word + " ";
    SCOPED_TRACE(words);
    Reply reply = ctl(mistake);
    // Exit code 2 marks a usage mistake, kept apart from the 1 given when a request fails or
    // cannot connect.
    EXPECT_EQ(reply.exit_code, 2);
    EXPECT_EQ(reply.answer["ok"], false);
  }
  // accept4 on the non-blocking listener fails when no connection is queued, which proves that no
  // mistake reached the socket.
  EXPECT_EQ(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), -1);  // nobody came
  ::close(listener);

  LaunchedProcess help(ONDRIX_DESKTOPCTL, {"--help"}, environment());
  EXPECT_EQ(help.wait_for_exit(30s), 0);
  EXPECT_THAT(help.output(), HasSubstr("usage: ondrix-desktopctl"));
}

TEST_F(DesktopControlLaunch, AConnectionTurnedAwayPrintsTheProgramsReason) {
  // The server runs inside this process, so its connection limit can be filled directly from the
  // test.
  os::virtual_desktop::DesktopControlServer server(std::chrono::minutes(10));
  const auto socket = home_.path() / "control.sock";
  ASSERT_TRUE(server.start(socket, nullptr));
  std::vector<std::unique_ptr<ondrix::test::ControlClient>> taken;
  // Each client stays open in `taken`. Reading an answer proves that the server accepted the
  // client and counts it against kMostConnections.
  for (std::size_t i = 0; i < os::virtual_desktop::DesktopControlServer::kMostConnections; ++i) {
    taken.push_back(std::make_unique<ondrix::test::ControlClient>(socket));
    ASSERT_TRUE(taken.back()->send("{\"command\": \"pasteboard\"}\n"));
    ASSERT_TRUE(taken.back()->read_line());  // served: the place is taken
  }
  // A request larger than what the socket holds unread (one argument may
  // hold 128 KiB): the program closes the connection before it has all
  // gone out.
  const std::string large(120 * 1024, 'x');
  Reply reply = ctl({"--socket", socket.string(), "launch", "--name", large, "--bundle-id", large, "--title", large,
                     "--url", large});
  EXPECT_EQ(reply.exit_code, 1);
  // The whole printed line is compared, so no other field may appear in the refusal.
  EXPECT_EQ(reply.answer, json({{"ok", false}, {"error", "too many connections"}}));
}

TEST_F(DesktopControlLaunch, AFifoGivenAsASoundIsRefusedAndQuittingDoesNotWait) {
  LaunchedProcess app(ONDRIX_EXECUTABLE, {}, environment());
  ASSERT_TRUE(app.wait_for_output("[DesktopControl] Serving at ", 30s)) << app.output();
  const auto fifo = home_.path() / "speech.wav";
  // A FIFO that is never written to would block a reader that opened it. The program refuses it by
  // its file type instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody ever writes to it
  Reply refused = ctl({"mic", "play", "--wav", fifo.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.answer["error"], fifo.string() + " is not a regular file");
  // /dev/zero is also refused as not being a regular file.
  Reply zeros = ctl({"mic", "play", "--wav", "/dev/zero"});
  EXPECT_EQ(zeros.answer["error"], "/dev/zero is not a regular file");
  app.send_signal(SIGTERM);
  // The quit still exits 0 within the wait after both refused plays.
  EXPECT_EQ(app.wait_for_exit(30s), 0) << app.output();
}

}  // namespace
