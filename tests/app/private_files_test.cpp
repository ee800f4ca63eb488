// Who may read what the program keeps in the user's Application Support
// folder: the session and device identifiers and the notes are the owner's
// alone, on a first start and after an earlier version left them open.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/file_mode.h"
#include "tests/app/controller_test.h"

namespace {

namespace fs = std::filesystem;
using ondrix::test::mode_of;

class PrivateFilesTest : public ondrix::test::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    previous_umask_ = ::umask(022);  // what would otherwise make them readable by all
  }
  void TearDown() override {
    ControllerTest::TearDown();
    ::umask(previous_umask_);
  }

  void save_a_note() {
    const auto answers = settings_page().send({{"type", "SAVE_NOTE"}, {"payload", {{"content", "a note"}}}});
    ASSERT_EQ(ondrix::test::types_of(answers), std::vector<std::string>{"SAVE_NOTE_OK"});
  }

  mode_t previous_umask_ = 0;
};

TEST_F(PrivateFilesTest, AFirstStartAndEverySaveKeepTheFolderAndTheFilesTheOwnersAlone) {
  start();
  // The first start saves the new device identifier.
  ASSERT_TRUE(fs::exists(user_file()));
  EXPECT_EQ(mode_of(zunt_folder()), 0700u);
  EXPECT_EQ(mode_of(user_file()), 0600u);

  save_a_note();
  EXPECT_EQ(mode_of(notes_file()), 0600u);
  controller().settings_store.set("auth.sessionId", "session-1");
  ASSERT_TRUE(controller().settings_store.save());
  EXPECT_EQ(mode_of(user_file()), 0600u);
  EXPECT_EQ(mode_of(zunt_folder()), 0700u);
}

TEST_F(PrivateFilesTest, WhatAnEarlierVersionLeftOpenIsNarrowedAtTheNextStartAndSaves) {
  write_user_settings({{"license", {{"deviceId", "device-1"}}}, {"startup", {{"initialWindowShown", true}}}});
  ondrix::test::write_text(notes_file(), "[]");
  fs::permissions(zunt_folder(), fs::perms(0755));
  fs::permissions(user_file(), fs::perms(0644));
  fs::permissions(notes_file(), fs::perms(0644));

  start();
  EXPECT_EQ(mode_of(zunt_folder()), 0700u);

  save_a_note();
  EXPECT_EQ(mode_of(notes_file()), 0600u);
  ASSERT_TRUE(controller().settings_store.save());
  EXPECT_EQ(mode_of(user_file()), 0600u);
}

}  // namespace
