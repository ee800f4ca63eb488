/*
 * Checks AppController::load_env_files, which finds a .env file beside a "platforms" folder by
 * looking upward from the current folder, and sets the variables that file names. SetUp builds
 * root/platforms and root/a/b/c and moves into the deepest folder, so the file beside "platforms"
 * lies three folders up. TearDown moves back and unsets every variable in kVariables, because
 * setenv changes the process environment for whatever runs after. The tests pin down how lines are
 * parsed, which folder is read, how deep the search goes, and which file permissions are refused.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_controller.h"
#include "common/temp_home.h"

namespace {

using ondrix::test::TempDir;
using ondrix::test::write_text;

// Every test works from a fresh folder tree holding a "platforms" entry
// and runs the discovery from inside it; ctest runs each in its own process.
class EnvFiles : public ::testing::Test {
 protected:
  // The current folder is saved before it changes, so that TearDown can restore it.
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "platforms");
    std::filesystem::create_directories(work_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    // This also clears ONDRIX_T_SET, which a test sets itself with setenv.
    for (const char* name : kVariables) ::unsetenv(name);
  }
  // chmod runs after the write and gives the file an exact mode, so each test controls the
  // permission bits the loader checks; the default 0600 is accepted.
  void write_env(const std::filesystem::path& folder, const std::string& text, mode_t mode = 0600) {
    write_text(folder / ".env", text);
    ::chmod((folder / ".env").c_str(), mode);
  }
  // "<unset>" keeps a missing variable apart from one set to an empty string, which several checks
  // need.
  static std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
  }

  static constexpr const char* kVariables[] = {"ONDRIX_T_SPACED", "ONDRIX_T_MIXED", "ONDRIX_T_EMPTY", "ONDRIX_T_SET",
                                               "ONDRIX_T_SINGLE", "ONDRIX_T_ONE", "ONDRIX_T_FIRST", "ONDRIX_T_DEEP"};
  TempDir root_;
  std::filesystem::path work_ = root_.path() / "a" / "b" / "c";
  std::filesystem::path previous_;
};

TEST_F(EnvFiles, LinesFollowTheQuotingRulesAndNeverOverrideTheEnvironment) {
  ::setenv("ONDRIX_T_SET", "from environment", 1);
  write_env(root_.path(),
            "# a comment\n"
            "ONDRIX_T_SPACED = \"quoted value\"\r\n"
            "ONDRIX_T_MIXED='mixed\"\n"
            "ONDRIX_T_EMPTY=\n"
            "=no key\n"
            "#ONDRIX_T_ONE=commented\n"
            "ONDRIX_T_SET=from file\n"
            "ONDRIX_T_SINGLE='single'\n"
            "ONDRIX_T_ONE=\"\n"
            "ONDRIX_T_FIRST=first\n"
            "ONDRIX_T_FIRST=second\n"
            "no equals sign\n");
  zunt::mac::AppController::load_env_files();
  // Traced: the spaces around "=" are trimmed, the double quotes are removed and the trailing \r
  // is dropped, which gives quoted value. On the next line the quotes do not match, so they stay
  // as part of the value.
  EXPECT_EQ(env("ONDRIX_T_SPACED"), "quoted value");
  EXPECT_EQ(env("ONDRIX_T_MIXED"), "'mixed\"");
  EXPECT_EQ(env("ONDRIX_T_EMPTY"), "");
  EXPECT_EQ(env("ONDRIX_T_SET"), "from environment");
  EXPECT_EQ(env("ONDRIX_T_SINGLE"), "single");
  // The commented-out line is skipped, and the later line holding a single double quote gives an
  // empty value.
  EXPECT_EQ(env("ONDRIX_T_ONE"), "");
  // The first definition wins, just as a value already in the environment is never overridden.
  EXPECT_EQ(env("ONDRIX_T_FIRST"), "first");
}

TEST_F(EnvFiles, OnlyTheFileBesideThePlatformsFolderIsRead) {
  write_env(root_.path() / "a", "ONDRIX_T_DEEP=not beside platforms\n");
  zunt::mac::AppController::load_env_files();
  EXPECT_EQ(env("ONDRIX_T_DEEP"), "<unset>");
  write_env(root_.path(), "ONDRIX_T_DEEP=beside platforms\n");
  zunt::mac::AppController::load_env_files();
  EXPECT_EQ(env("ONDRIX_T_DEEP"), "beside platforms");
}

TEST_F(EnvFiles, TheSearchGoesAtMostSixteenFoldersUp) {
  write_env(root_.path(), "ONDRIX_T_DEEP=found\n");
  auto deep = work_;
  // work_ is three folders below the root, and 3 + 13 = 16 steps, so from here the root is the
  // 17th folder looked at and lies past the limit.
  for (int i = 0; i < 13; ++i) deep /= "d";  // the root is 16 steps up: the 17th folder looked at
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  zunt::mac::AppController::load_env_files();
  EXPECT_EQ(env("ONDRIX_T_DEEP"), "<unset>");

  std::filesystem::current_path(deep.parent_path());  // now the 16th folder looked at
  zunt::mac::AppController::load_env_files();
  EXPECT_EQ(env("ONDRIX_T_DEEP"), "found");
}

TEST_F(EnvFiles, AFileOthersCouldHaveWrittenIsIgnored) {
  // Each of these modes lets the group, others, or both write the file (0620, 0602, 0666). Mode
  // 0644 below only lets others read it, and it is accepted.
  for (mode_t mode : {0620, 0602, 0666}) {
    write_env(root_.path(), "ONDRIX_T_DEEP=planted\n", mode);
    zunt::mac::AppController::load_env_files();
    EXPECT_EQ(env("ONDRIX_T_DEEP"), "<unset>") << std::oct << mode;
  }
  write_env(root_.path(), "ONDRIX_T_DEEP=mine\n", 0644);
  zunt::mac::AppController::load_env_files();
  EXPECT_EQ(env("ONDRIX_T_DEEP"), "mine");
}

}  // namespace
