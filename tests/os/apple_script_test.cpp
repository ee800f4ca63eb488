/*
 * These tests run Finder duplicate scripts through os::apple_script::execute against bundles built
 * in a TempDir, then inspect the filesystem and the outcome's has_result and error_message. quoted
 * escapes paths into AppleScript strings, duplicate_script wraps them in a Finder tell block, and
 * make_bundle builds a bundle with nested folders, an executable and a relative link. Together the
 * tests check a whole copy, replacing versus refusing an existing copy, escaped paths, error texts
 * for bad scripts or paths, and a failed copy leaving the earlier one untouched.
 */
#include "os/apple_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/temp_home.h"

namespace {

namespace fs = std::filesystem;
using ondrix::test::read_text;
using ondrix::test::TempDir;
using ondrix::test::write_text;
using testing::HasSubstr;

// A double-quoted AppleScript string holding `text`.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Only a backslash or a double quote gets a backslash in front of it; every other character,
    // newline included, passes through. For example, a"b becomes "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string duplicate_script(const fs::path& source, const fs::path& folder, bool replacing = true) {
  // Without replacing, the duplicate line has no " with replacing" suffix, which the next test
  // uses to expect an "already exists" error.
  return "set sourceApp to POSIX file " + quoted(source.string()) + "\n" +
         "set destinationFolder to POSIX file " + quoted(folder.string()) + "\n" +
         "tell application \"Finder\"\n" + "duplicate sourceApp to destinationFolder" +
         (replacing ? " with replacing" : "") + "\n" + "end tell";
}

// A small bundle: nested folders, an executable, a link kept as a link.
fs::path make_bundle(const fs::path& at) {
  write_text(at / "Contents/MacOS/ondrix", "#!/bin/sh\n");
  fs::permissions(at / "Contents/MacOS/ondrix", fs::perms(0755));
  write_text(at / "Contents/Resources/zunt/config/defaults.json", "{}");
  // The link target is relative and need not exist; the copy must keep it as a link with the same
  // text rather than follow it.
  fs::create_directory_symlink("Versions/B", at / "Contents/Current");
  return at;
}

TEST(AppleScriptFinder, DuplicateCopiesTheBundleWholeIntoTheFolder) {
  TempDir dir;
  const auto source = make_bundle(dir.path() / "Volumes/Ondrix/Ondrix.app");
  fs::create_directories(dir.path() / "Applications");

  const auto outcome = os::apple_script::execute(duplicate_script(source, dir.path() / "Applications"));
  EXPECT_TRUE(outcome.has_result);
  // gtest evaluates the streamed message only when the expectation fails, so the optional is
  // dereferenced only when it holds a message.
  EXPECT_FALSE(outcome.error_message.has_value()) << *outcome.error_message;

  const auto copy = dir.path() / "Applications/Ondrix.app";
  EXPECT_EQ(read_text(copy / "Contents/MacOS/ondrix"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(copy / "Contents/MacOS/ondrix").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(read_text(copy / "Contents/Resources/zunt/config/defaults.json"), "{}");
  EXPECT_TRUE(fs::is_symlink(copy / "Contents/Current"));
  EXPECT_EQ(fs::read_symlink(copy / "Contents/Current"), "Versions/B");
  // Exactly one entry in Applications shows the bundle was copied as a whole, with nothing else
  // spilled beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Applications"), fs::directory_iterator()), 1);
}

TEST(AppleScriptFinder, ReplacingSwapsAnEarlierCopyAndWithoutItTheCopyStays) {
  TempDir dir;
  const auto source = make_bundle(dir.path() / "dmg/Ondrix.app");
  const auto copy = dir.path() / "Applications/Ondrix.app";
  write_text(copy / "Contents/old-version", "1.0");

  auto outcome = os::apple_script::execute(duplicate_script(source, dir.path() / "Applications", false));
  ASSERT_TRUE(outcome.error_message.has_value());
  EXPECT_THAT(*outcome.error_message, HasSubstr("already exists"));
  EXPECT_TRUE(fs::exists(copy / "Contents/old-version"));

  outcome = os::apple_script::execute(duplicate_script(source, dir.path() / "Applications", true));
  EXPECT_FALSE(outcome.error_message.has_value());
  // The old file is gone after replacing, so the earlier copy is swapped out whole rather than
  // merged with the new one.
  EXPECT_FALSE(fs::exists(copy / "Contents/old-version"));
  EXPECT_TRUE(fs::exists(copy / "Contents/MacOS/ondrix"));
}

TEST(AppleScriptFinder, EscapedQuotesAndBackslashesNameTheRealPaths) {
  TempDir dir;
  const auto source = make_bundle(dir.path() / "My \"Apps\" \\ here/Ondrix.app");
  // A backslash and quotes appear in both the source and destination names, so both paths must
  // survive quoted's escaping.
  const auto folder = dir.path() / "Appli\\cations \"x\"";
  fs::create_directories(folder);
  const auto outcome = os::apple_script::execute(duplicate_script(source, folder));
  EXPECT_FALSE(outcome.error_message.has_value()) << *outcome.error_message;
  EXPECT_TRUE(fs::exists(folder / "Ondrix.app/Contents/MacOS/ondrix"));
}

TEST(AppleScriptFinder, FailuresAreErrorsWithMessages) {
  TempDir dir;
  const auto source = make_bundle(dir.path() / "Ondrix.app");
  const std::pair<std::string, std::string> cases[] = {
      {duplicate_script(dir.path() / "missing.app", dir.path()), "Can\u2019t get file"},
      {duplicate_script(source, dir.path() / "no-such-folder"), "Can\u2019t get folder"},
      {"set a to POSIX file \"/tmp\nduplicate a to a", "Expected"},            // unterminated text
      {"tell application \"Finder\"\nduplicate a to b\nend tell", "not defined"},
      {"tell application \"Mail\"\nend tell", "Can\u2019t get application"},
      {"do shell script \"rm -rf /\"", "Expected end of line"},
      {"tell application \"Finder\"", "Expected \u201cend\u201d"},
  };
  for (const auto& [script, message] : cases) {
    const auto outcome = os::apple_script::execute(script);
    EXPECT_FALSE(outcome.has_result) << script;
    ASSERT_TRUE(outcome.error_message.has_value()) << script;
    // Every case must report no result and an error containing the expected text.
    EXPECT_THAT(*outcome.error_message, HasSubstr(message)) << script;
  }
}

// A bundle holding something that cannot be copied (a named pipe) fails
// part-way; the earlier copy stays as it was and no partial copy is left.
TEST(AppleScriptFinder, FailedCopyKeepsTheEarlierCopyAndLeavesNothingBehind) {
  TempDir dir;
  const auto source = make_bundle(dir.path() / "dmg/Ondrix.app");
  // mkfifo returns 0 on success; the pipe is the one entry that the copy cannot duplicate.
  ASSERT_EQ(::mkfifo((source / "Contents/zz-pipe").c_str(), 0644), 0);
  const auto folder = dir.path() / "Applications";
  write_text(folder / "Ondrix.app/Contents/old-version", "1.0");

  const auto outcome = os::apple_script::execute(duplicate_script(source, folder));
  ASSERT_TRUE(outcome.error_message.has_value());
  EXPECT_THAT(*outcome.error_message, HasSubstr("Finder got an error: "));
  EXPECT_EQ(read_text(folder / "Ondrix.app/Contents/old-version"), "1.0");
  // One entry left in the folder means no partial or renamed copy sits beside the earlier one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
