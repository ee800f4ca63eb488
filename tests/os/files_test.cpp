#include "os/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/temp_home.h"

namespace {

using ondrix::test::read_text;
using ondrix::test::TempDir;
using ondrix::test::write_text;

bool has_leftovers(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

TEST(ReplaceFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  write_text(file, "old and longer contents");
  ASSERT_TRUE(os::replace_file_atomically(file, "new").ok);
  EXPECT_EQ(read_text(file), "new");
  EXPECT_FALSE(has_leftovers(dir.path()));
}

TEST(ReplaceFileAtomically, FailureLeavesTheOldTargetAndSaysWhichStepFailed) {
  TempDir dir;
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(dir.path() / "target" / "inside");
  auto result = os::replace_file_atomically(dir.path() / "target", "x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_step, os::FileWriteStep::rename);
  EXPECT_NE(result.error.find("target"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target" / "inside"));
  EXPECT_FALSE(has_leftovers(dir.path()));

  // A missing folder: the temporary file cannot even be created.
  result = os::replace_file_atomically(dir.path() / "missing" / "file", "x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_step, os::FileWriteStep::open);
}

TEST(ReplaceFileAtomically, ExactModeIsAppliedAndAnExistingModeIsKept) {
  TempDir dir;
  const auto secret = dir.path() / "secret";
  ASSERT_TRUE(os::replace_file_atomically(secret, "s", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write)
                  .ok);
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
  ASSERT_TRUE(os::replace_file_atomically(secret, "t").ok);
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ReadFile, ReturnsBytesOrNothing) {
  TempDir dir;
  write_text(dir.path() / "f", std::string("a\0b", 3));
  EXPECT_EQ(os::read_file(dir.path() / "f"), std::string("a\0b", 3));
  EXPECT_FALSE(os::read_file(dir.path() / "absent").has_value());
}

}  // namespace
