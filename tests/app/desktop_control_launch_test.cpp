// The application bundle driven from outside, only through
// ondrix-desktopctl, as a developer's script drives it.

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_mode.h"
#include "common/launched_process.h"
#include "common/temp_home.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::LaunchedProcess;
using ondrix::test::TempDir;
using testing::HasSubstr;

struct Reply {
  std::optional<int> exit_code;
  json answer;  // the printed line
};

class DesktopControlLaunch : public ::testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home_.path().string()},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"ZUNT_SUPPORT_FILE_LOGS", std::nullopt},
            {"ZUNT_SUPPORT_LOG_FILE", std::nullopt},
            {"SETTINGS_DEMO", std::nullopt}};
  }
  Reply ctl(const std::vector<std::string>& arguments) const {
    LaunchedProcess tool(ONDRIX_DESKTOPCTL, arguments, environment());
    Reply reply;
    reply.exit_code = tool.wait_for_exit(60s);
    const std::string output = tool.output();
    reply.answer = json::parse(output.substr(0, output.find('\n')), nullptr, false);
    return reply;
  }

  TempDir home_;
};

TEST_F(DesktopControlLaunch, AScriptDrivesTheRunningBundlesDesktop) {
  const auto socket = home_.path() / "Library/Application Support/Zunt/ondrix-desktop-control.sock";
  EXPECT_EQ(ctl({"where"}).answer["socket"], socket.string());
  // Nobody serves yet.
  EXPECT_EQ(ctl({"pasteboard"}).exit_code, 1);

  LaunchedProcess app(ONDRIX_EXECUTABLE, {}, environment());
  ASSERT_TRUE(app.wait_for_output("[DesktopControl] Serving at " + socket.string(), 30s)) << app.output();
  EXPECT_EQ(ondrix::test::mode_of(socket), 0600u);

  Reply launched = ctl({"launch", "--name", "TextEdit", "--bundle-id", "com.example.edit", "--front"});
  ASSERT_EQ(launched.exit_code, 0) << launched.answer;
  EXPECT_EQ(ctl({"field", "set", "hello world", "--selection", "6,5"}).answer["text"], "hello world");
  EXPECT_EQ(ctl({"key", "tap", "LCmd+C"}).exit_code, 0);
  EXPECT_EQ(ctl({"pasteboard"}).answer["text"], "world");
  EXPECT_EQ(ctl({"field", "select", "0,5"}).exit_code, 0);
  EXPECT_EQ(ctl({"key", "tap", "LCmd+V"}).exit_code, 0);
  Reply pasted = ctl({"wait", "field-text", "--equals", "world world", "--timeout-ms", "10000"});
  EXPECT_EQ(pasted.exit_code, 0) << pasted.answer;

  // The settings page asks for the saved notes and gets them.
  Reply posted = ctl({"page", "post", "settings", R"({"type": "GET_SAVED_NOTES"})"});
  ASSERT_EQ(posted.exit_code, 0) << posted.answer;
  const std::string mark = std::to_string(posted.answer["mark"].get<int>());
  Reply answered =
      ctl({"wait", "page-message", "settings", "--type", "SAVED_NOTES_LIST", "--after", mark, "--timeout-ms", "10000"});
  ASSERT_EQ(answered.exit_code, 0) << answered.answer;
  EXPECT_EQ(answered.answer["message"]["payload"]["notes"], json::array());
  EXPECT_THAT(ctl({"page", "messages", "settings", "--type", "SAVED_NOTES_LIST", "--after", mark}).answer.dump(),
              HasSubstr("SAVED_NOTES_LIST"));

  EXPECT_EQ(ctl({"permission", "microphone", "refuse"}).exit_code, 0);
  EXPECT_EQ(ctl({"permission", "microphone", "grant"}).exit_code, 0);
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
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(DesktopControlLaunch, UsageMistakesAreToldWithoutSendingAnything) {
  const std::vector<std::string> mistakes[] = {
      {"launch"}, {"field", "select", "3"}, {"wait", "field-text", "--timeout-ms", "soon"}, {"key", "tap"},
      {"page", "post", "settings", "{not json"}, {"fly"}, {"pasteboard", "--socket"}};
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.front());
    Reply reply = ctl(mistake);
    EXPECT_EQ(reply.exit_code, 2);
    EXPECT_EQ(reply.answer["ok"], false);
  }
  LaunchedProcess help(ONDRIX_DESKTOPCTL, {"--help"}, environment());
  EXPECT_EQ(help.wait_for_exit(30s), 0);
  EXPECT_THAT(help.output(), HasSubstr("usage: ondrix-desktopctl"));
}

}  // namespace
