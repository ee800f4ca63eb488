// The application bundle started as a user starts it, with its own HOME.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/file_mode.h"
#include "common/file_watch.h"
#include "common/launched_process.h"
#include "common/temp_home.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::LaunchedProcess;
using ondrix::test::TempDir;
using testing::HasSubstr;
using testing::Not;

// Only the start of the startup line; the rest of the line is waited for apart where a test needs
// it.
constexpr const char* kStarted = "[AppController] startup bundle=";

// HOME points at the test's own folder, so the lock, the settings and the logs of each launch stay
// in it; the four other names are given no value, and a test that wants file logging or the demo
// sets them itself.
std::map<std::string, std::optional<std::string>> environment_with_home(const TempDir& home) {
  // Without a runtime folder the control socket lives in HOME too.
  return {{"HOME", home.path().string()},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"ZUNT_SUPPORT_FILE_LOGS", std::nullopt},
          {"ZUNT_SUPPORT_LOG_FILE", std::nullopt},
          {"SETTINGS_DEMO", std::nullopt}};
}

TEST(ProcessEntryLaunch, StartsFromItsBundleAndStopsCleanlyOnSigterm) {
  TempDir home;
  // The bundle's executable is launched with no arguments.
  LaunchedProcess app(ONDRIX_EXECUTABLE, {}, environment_with_home(home));
  ASSERT_TRUE(app.wait_for_output(kStarted, 30s)) << app.output();
  // The rest of the line may still be on its way.
  EXPECT_TRUE(app.wait_for_output("Ondrix.app grpc_compiled=1", 10s)) << app.output();
  // An exit code of 0 after SIGTERM shows the shutdown ran to its end and was not cut short by the
  // signal.
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait_for_exit(30s), 0) << app.output();
}

TEST(ProcessEntryLaunch, SecondLaunchWakesTheFirstAndExitsWithoutLoadingAnything) {
  TempDir home;
  LaunchedProcess first(ONDRIX_EXECUTABLE, {}, environment_with_home(home));
  ASSERT_TRUE(first.wait_for_output(kStarted, 30s)) << first.output();

  LaunchedProcess second(ONDRIX_EXECUTABLE, {}, environment_with_home(home));
  // The second launch must leave on its own with code 0, once it has told the first.
  EXPECT_EQ(second.wait_for_exit(30s), 0);
  EXPECT_THAT(second.output(), HasSubstr("[SingleInstance][macOS] Secondary launch blocked; notify=success"));
  // Neither a configuration load nor a control socket may come before the single-instance check
  // stops the second launch.
  EXPECT_THAT(second.output(), Not(HasSubstr("[Config]")));  // no configuration was even looked for
  EXPECT_THAT(second.output(), Not(HasSubstr("[DesktopControl]")));

  EXPECT_TRUE(first.wait_for_output("[AppController] Activation requested by a second launch", 10s))
      << first.output();
  first.send_signal(SIGINT);
  EXPECT_EQ(first.wait_for_exit(30s), 0) << first.output();
}

// With a different HOME the second copy finds no lock of the first, so both run at once.
TEST(ProcessEntryLaunch, ACopyWithAnotherHomeRunsBesideTheFirst) {
  TempDir first_home;
  TempDir second_home;
  LaunchedProcess first(ONDRIX_EXECUTABLE, {}, environment_with_home(first_home));
  ASSERT_TRUE(first.wait_for_output(kStarted, 30s)) << first.output();

  LaunchedProcess second(ONDRIX_EXECUTABLE, {}, environment_with_home(second_home));
  ASSERT_TRUE(second.wait_for_output(kStarted, 30s)) << second.output();
  // Each serves its own control socket, in its own HOME.
  EXPECT_TRUE(second.wait_for_output("[DesktopControl] Serving at " + second_home.path().string(), 10s))
      << second.output();
  EXPECT_THAT(second.output(), Not(HasSubstr("Secondary launch blocked")));
  // Stops the second copy first, then the first; each must exit with 0.
  for (auto* app : {&second, &first}) {
    app->send_signal(SIGTERM);
    EXPECT_EQ(app->wait_for_exit(30s), 0) << app->output();
  }
}

// The first process gets SIGKILL, so it cannot release its lock; the inner scope ends that process
// before the next launch, which must still start in the same HOME.
TEST(ProcessEntryLaunch, AfterTheFirstIsKilledANewLaunchGetsTheLock) {
  TempDir home;
  {
    LaunchedProcess first(ONDRIX_EXECUTABLE, {}, environment_with_home(home));
    ASSERT_TRUE(first.wait_for_output(kStarted, 30s)) << first.output();
    first.send_signal(SIGKILL);
    // The exit status is not checked: a killed process has no code of 0 to give.
    first.wait_for_exit(30s);
  }
  LaunchedProcess next(ONDRIX_EXECUTABLE, {}, environment_with_home(home));
  ASSERT_TRUE(next.wait_for_output(kStarted, 30s)) << next.output();
  next.send_signal(SIGTERM);
  EXPECT_EQ(next.wait_for_exit(30s), 0);
}

TEST(ProcessEntryLaunch, FileLoggingSendsBothStreamsToTheLogFile) {
  TempDir home;
  auto environment = environment_with_home(home);
  environment["ZUNT_SUPPORT_FILE_LOGS"] = "1";
  // SETTINGS_DEMO makes the program print a line to standard output after logging has switched to
  // the file.
  environment["SETTINGS_DEMO"] = "1";  // a standard-output line after the switch
  LaunchedProcess app(ONDRIX_EXECUTABLE, {}, environment);
  const auto log = home.path() / "Library/Application Support/Zunt/logs/desktop_app.log";
  // The file is watched and not the output, since once the switch is made the startup line goes
  // only to the log.
  ASSERT_TRUE(ondrix::test::wait_for_file_to_contain(log, kStarted, 30s)) << ondrix::test::read_text(log);
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait_for_exit(30s), 0);

  const std::string text = ondrix::test::read_text(log);
  // The log file must begin with the line that announces file logging, with the log's own path.
  EXPECT_EQ(text.rfind("[Logging] File logging enabled path=" + log.string() + "\n", 0), 0u) << text;
  EXPECT_THAT(text, HasSubstr(kStarted));                                   // standard error
  EXPECT_THAT(text, HasSubstr("[AppController] SETTINGS_DEMO=1 detected"));  // standard output
  // What was printed before the switch stayed where it went.
  EXPECT_THAT(app.output(), HasSubstr("[Config] Configuration loaded successfully"));
  EXPECT_THAT(app.output(), Not(HasSubstr(kStarted)));
  // The log tells what the user did: only the user may read it.
  EXPECT_EQ(ondrix::test::mode_of(log.parent_path().parent_path()), 0700u);
  EXPECT_EQ(ondrix::test::mode_of(log.parent_path()), 0700u);
  EXPECT_EQ(ondrix::test::mode_of(log), 0600u);
}

TEST(ProcessEntryLaunch, ALogLeftOpenToOthersIsNarrowedBeforeAnythingIsAppended) {
  TempDir home;
  const auto folder = home.path() / "Library/Application Support/Zunt";
  const auto log = folder / "logs" / "desktop_app.log";
  // An earlier line already in the log, with the folder, the logs folder and the file opened to
  // others below.
  ondrix::test::write_text(log, "[Earlier] line\n");
  for (const auto& opened : {folder, log.parent_path()}) {
    std::filesystem::permissions(opened, std::filesystem::perms(0755));
  }
  std::filesystem::permissions(log, std::filesystem::perms(0644));

  auto environment = environment_with_home(home);
  environment["ZUNT_SUPPORT_FILE_LOGS"] = "1";
  LaunchedProcess app(ONDRIX_EXECUTABLE, {}, environment);
  ASSERT_TRUE(ondrix::test::wait_for_file_to_contain(log, kStarted, 30s)) << ondrix::test::read_text(log);
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait_for_exit(30s), 0);

  // The earlier line must still come first, with the new logging line appended after it, so the
  // file was neither emptied nor replaced, and all three modes are narrowed.
  EXPECT_EQ(ondrix::test::read_text(log).rfind("[Earlier] line\n[Logging] File logging enabled path=", 0), 0u);
  EXPECT_EQ(ondrix::test::mode_of(folder), 0700u);
  EXPECT_EQ(ondrix::test::mode_of(log.parent_path()), 0700u);
  EXPECT_EQ(ondrix::test::mode_of(log), 0600u);
}

}  // namespace
