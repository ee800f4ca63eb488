/*
 * These tests check os::task::launch_detached. Running /bin/sh with arguments must give the
 * expected output and leave no child process behind. A missing program must give started == false
 * with a reason that names the path. The command from open_application_command, given a quoted
 * bundle path full of quote characters, must run the executable inside Contents/MacOS.
 */
#include "os/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "common/file_watch.h"
#include "common/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ondrix::test::TempDir;
using ondrix::test::wait_for_file_to_contain;
using ondrix::test::write_text;
using testing::HasSubstr;

TEST(DetachedTask, RunsWithItsArgumentsAndIsNotOurChild) {
  TempDir dir;
  const auto out = dir.path() / "out.txt";
  // With sh -c, the first argument after the script becomes $0. So "first" is $0, "second word"
  // reaches $1 as one argument, and the output path is $2.
  const auto result =
      os::task::launch_detached("/bin/sh", {"-c", "echo \"$0 $1\" > \"$2\"", "first", "second word", out.string()});
  ASSERT_TRUE(result.started) << result.reason;
  EXPECT_TRUE(wait_for_file_to_contain(out, "first second word\n", 10s));
  // Handed to the system at once: nothing is left for this process to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // waitpid fails with ECHILD only when the process has no children at all, which rules out a
  // detached child still waiting to be reaped.
  EXPECT_EQ(errno, ECHILD);
}

TEST(DetachedTask, MissingProgramIsAReason) {
  const auto result = os::task::launch_detached("/nonexistent/program", {});
  EXPECT_FALSE(result.started);
  EXPECT_THAT(result.reason, HasSubstr("/nonexistent/program"));
}

// The shell command opens a bundle by running the executable in
// Contents/MacOS, whatever characters its path holds.
TEST(DetachedTask, OpenApplicationCommandRunsTheBundleExecutable) {
  TempDir dir;
  const auto bundle = dir.path() / "It's an \"app\"/Ondrix.app";
  const auto marker = dir.path() / "launched.txt";
  // The README is a non-executable file placed next to the real executable in Contents/MacOS.
  write_text(bundle / "Contents/MacOS/README", "not executable");
  write_text(bundle / "Contents/MacOS/ondrix", "#!/bin/sh\necho \"launched $0\" > '" + marker.string() + "'\n");
  fs::permissions(bundle / "Contents/MacOS/ondrix", fs::perms(0755));

  std::string quoted;
  // Wraps the path in single quotes for the shell. Each ' inside it becomes '"'"', which closes
  // the quote, adds a double-quoted apostrophe and reopens the quote. For example, It's becomes
  // It'"'"'s.
  for (char c : bundle.string()) quoted += (c == '\'') ? std::string("'\"'\"'") : std::string(1, c);
  const auto result = os::task::launch_detached("/bin/sh", {"-c", os::task::open_application_command() + " '" + quoted + "'"});
  ASSERT_TRUE(result.started) << result.reason;
  // The script writes its own $0, so the marker shows which file was actually run.
  EXPECT_TRUE(wait_for_file_to_contain(marker, "launched " + (bundle / "Contents/MacOS/ondrix").string(), 10s));
}

}  // namespace
