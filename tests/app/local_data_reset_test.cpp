// The local data reset: what the settings page's RESET_LOCAL_APP_DATA
// clears, what it keeps, and that the next start is a first start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "features/shared/wav_file.h"
#include "support/settings_manager.h"
#include "tests/app/controller_test.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::write_text;

class LocalDataResetTest : public ondrix::test::ControllerTest {
 protected:
  void TearDown() override {
    support::set_snippet_expansion_session_enabled(true);
    ControllerTest::TearDown();
  }

  // A signed-in user with onboarding done, a paused menu, notes, history,
  // queued uploads and per-account configuration files.
  void sign_in_and_use() {
    auto& c = controller();
    auto& settings = c.settings_store;
    settings.set("license.accountId", "acct1");
    settings.set("license.accountName", "Ada");
    settings.set("license.userId", "user-1");
    settings.set("auth.sessionId", "session-1");
    settings.set("auth.sessionExpiresAt", 1900000000);
    settings.set("auth.version", 3);
    settings.set("profile.firstName", "Ada");
    settings.set("profile.lastName", "Lovelace");
    settings.set("profile.email", "ada@example.com");
    settings.set("profile.phone", "+1 555");
    settings.set("profile.websiteUrl", "https://ada.example");
    settings.set("onboarding.completed", true);
    settings.set("onboarding.completedAt", 1700000000);
    settings.set("onboarding.version", 2);
    settings.set("playbackVoice", "en-GB-Voice");  // a preference, not part of the reset
    ASSERT_TRUE(settings.save());
    c.entitlements_client.set_entitlement_jwt("header.payload.signature");
    ASSERT_EQ(c.entitlements_client.get_entitlement_jwt_cached(), "header.payload.signature");
    ASSERT_TRUE(desk().status_bar().choose("Pause"));
    support::set_snippet_expansion_session_enabled(false);
    settings_page().send({{"type", "SAVE_NOTE"}, {"payload", {{"content", "a note"}}}});

    for (const char* name : {"recording_history_legacy_shared.json", "recording_history_acct1.json",
                             "user_config_acct1.json", "user_config_acct_acct1.json", "keep.json",
                             "recording_history_acct1.txt", "history.json"}) {
      write_text(zunt_folder() / name, "{}");
    }
    write_text(zunt_folder() / "recording_history_folder.json" / "inside.json", "{}");
    write_text(zunt_folder() / "stt_upload_queue" / "job-1.json", "{}");
    write_text(zunt_folder() / "stt_upload_queue" / "job-1.wav", "RIFF");
    write_text(home_.path() / "elsewhere.json", "{}");
    fs::create_symlink(home_.path() / "elsewhere.json", zunt_folder() / "recording_history_link.json");
  }
};

TEST_F(LocalDataResetTest, ResetClearsTheAccountAndLocalDataAndTheNextStartIsAFirstStart) {
  std::string first_device_id;
  {
    start();
    auto& c = controller();
    first_device_id = c.settings_store.get_string("license.deviceId", "");
    sign_in_and_use();
    ASSERT_TRUE(c.runtime_paused);

    const auto answers = settings_page().send({{"type", "RESET_LOCAL_APP_DATA"}});
    EXPECT_EQ(ondrix::test::types_of(answers), (std::vector<std::string>{"RESET_LOCAL_APP_DATA_OK", "ALL_SETTINGS",
                                                           "FEATURE_CAPABILITIES", "USAGE_UPDATED", "ALL_SETTINGS",
                                                           "FEATURE_CAPABILITIES", "STATUS"}));
    EXPECT_EQ(answers[0]["payload"], json::parse(R"({"message": "Local app data reset",
        "license": {"accountId": "", "accountName": "", "userId": "", "deviceId": ""},
        "auth": {"sessionId": "", "sessionExpiresAt": 0, "version": 1}})"));
    EXPECT_EQ(answers[3]["payload"]["time_saved_minutes"], 0);
    EXPECT_EQ(answers[3]["payload"].size(), 11u);
    EXPECT_EQ(answers[6]["payload"]["status"], "running");

    // The account and its session.
    EXPECT_EQ(c.entitlements_client.get_entitlement_jwt_cached(), "");
    EXPECT_EQ(zunt::mac::KeychainStore("ai.ondrix.zunt.macos").retrieve("entitlement_jwt"), "");
    const auto& settings = c.settings_store;
    for (const char* key : {"license.accountId", "license.accountName", "license.userId", "license.deviceId",
                            "auth.sessionId", "profile.firstName", "profile.lastName", "profile.email",
                            "profile.phone", "profile.websiteUrl"}) {
      EXPECT_EQ(settings.get_string(key, "unset"), "") << key;
    }
    EXPECT_EQ(settings.get_int("auth.sessionExpiresAt", -1), 0);
    EXPECT_EQ(settings.get_int("auth.version", -1), 1);
    EXPECT_FALSE(settings.get_bool("onboarding.completed", true));
    EXPECT_EQ(settings.get_int("onboarding.completedAt", -1), 0);
    EXPECT_EQ(settings.get_int("onboarding.version", -1), 1);
    EXPECT_FALSE(settings.get_bool("startup.initialWindowShown", true));
    EXPECT_EQ(settings.get_string("playbackVoice", ""), "en-GB-Voice");  // kept in memory

    // The pause is lifted, in the menu too; snippets are back on.
    EXPECT_FALSE(c.runtime_paused);
    EXPECT_FALSE(settings.get_bool("runtime.paused", true));
    EXPECT_EQ(desk().status_bar().item()->entries[1].title, "Pause");
    EXPECT_TRUE(support::get_snippet_expansion_session_enabled());

    // Files: notes, histories, per-account copies, the upload queue and the
    // user configuration go; other files and every folder stay.
    EXPECT_TRUE(c.notes.empty());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(zunt_folder())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"keep.json", "recording_history_acct1.txt", "history.json",
                                           "recording_history_folder.json"}));
    EXPECT_TRUE(fs::exists(home_.path() / "elsewhere.json"));  // a link goes, not what it points to

    // The running application stays usable.
    settings_page().send({{"type", "SAVE_NOTE"}, {"payload", {{"content", "after"}}}});
    EXPECT_EQ(json::parse(read_text(notes_file())).size(), 1u);
    EXPECT_TRUE(desk().status_bar().choose("Pause"));
    EXPECT_TRUE(c.runtime_paused);
    stop_controller();
    controller_.reset();
  }

  // Next start: no user configuration, so the first window opens and a new
  // device identifier is made; onboarding is not completed.
  desk().reset();
  start();
  auto& restarted = controller();
  const auto window = desk().windows().find("Ondrix");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->show_count, 1);
  const std::string device_id = restarted.settings_store.get_string("license.deviceId", "");
  EXPECT_FALSE(device_id.empty());
  EXPECT_NE(device_id, first_device_id);
  EXPECT_FALSE(restarted.settings_store.get_bool("onboarding.completed", true));
}

// What a save of `file` killed midway left behind, by a process that no
// longer runs: no process can have this id, beyond the system's largest.
fs::path abandoned_temporary_of(const fs::path& file) { return file.string() + ".tmp-999999999-0"; }

// A killed save leaves a full copy of the file it was writing; the reset
// takes those along with the files, even where the file never came to be.
TEST_F(LocalDataResetTest, ResetTakesAlongWhatInterruptedSavesOfItsFilesLeft) {
  start();
  settings_page().send({{"type", "SAVE_NOTE"}, {"payload", {{"content", "a note"}}}});
  write_text(zunt_folder() / "user_config_acct1.json", "{}");
  const fs::path removed[] = {
      abandoned_temporary_of(user_file()),
      abandoned_temporary_of(notes_file()),
      abandoned_temporary_of(zunt_folder() / "user_config_acct1.json"),
      abandoned_temporary_of(zunt_folder() / "recording_history_acct1.json"),  // the file never came to be
      abandoned_temporary_of(zunt_folder() / "recording_history_legacy_shared.json"),
  };
  const fs::path kept[] = {
      abandoned_temporary_of(zunt_folder() / "keep.json"),  // not the reset's
      notes_file().string() + ".tmp-" + std::to_string(::getpid()) + "-0",  // a save of this process may be under way
  };
  for (const auto& path : removed) write_text(path, R"({"auth": {"sessionId": "session-1"}})");
  for (const auto& path : kept) write_text(path, "[]");

  const auto answers = settings_page().send({{"type", "RESET_LOCAL_APP_DATA"}});
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0]["type"], "RESET_LOCAL_APP_DATA_OK");
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(LocalDataResetTest, WithoutTheApplicationSupportFolderTheResetStillSucceeds) {
  start();
  auto& c = controller();
  fs::remove_all(zunt_folder());
  std::string error;
  EXPECT_TRUE(c.clear_local_app_data_state(&error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_FALSE(fs::exists(user_file()));
}

// Without a home there is no folder: nothing is removed in its place.
TEST_F(LocalDataResetTest, WithoutAHomeNothingRelativeIsRemoved) {
  start();
  auto& c = controller();
  const auto work = fs::current_path();
  ondrix::test::TempDir cwd;
  write_text(cwd.path() / "stt_upload_queue" / "job.json", "{}");
  write_text(cwd.path() / "notes.json", "[]");
  fs::current_path(cwd.path());
  const std::string saved_home = std::getenv("HOME");
  ::unsetenv("HOME");
  std::string error;
  const bool reset = c.clear_local_app_data_state(&error);
  ::setenv("HOME", saved_home.c_str(), 1);
  fs::current_path(work);
  EXPECT_TRUE(reset) << error;
  EXPECT_TRUE(fs::exists(cwd.path() / "stt_upload_queue" / "job.json"));
  EXPECT_TRUE(fs::exists(cwd.path() / "notes.json"));
}

// A failed save stops the reset before any file is touched, and the page
// gets the error without the pushes of a success.
TEST_F(LocalDataResetTest, FailedSaveIsReportedAndLeavesTheFiles) {
  start();
  auto& c = controller();
  settings_page().send({{"type", "SAVE_NOTE"}, {"payload", {{"content", "keep"}}}});
  write_text(zunt_folder() / "recording_history_acct1.json", "{}");
  fs::remove(user_file());
  fs::create_directories(user_file() / "blocked");  // the save cannot put a file here

  const auto answers = settings_page().send({{"type", "RESET_LOCAL_APP_DATA"}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0],
            json({{"type", "RESET_LOCAL_APP_DATA_ERROR"}, {"payload", {{"message", "Failed to save reset settings"}}}}));
  EXPECT_EQ(c.notes.size(), 1u);
  EXPECT_TRUE(fs::exists(notes_file()));
  EXPECT_TRUE(fs::exists(zunt_folder() / "recording_history_acct1.json"));
}

}  // namespace

namespace {

// Reports still queued in memory go with the reset: none of them writes its
// manifest back into the folder the reset removed, and their recordings go.
TEST_F(LocalDataResetTest, ResetForgetsQueuedReportsInMemoryToo) {
  start();
  auto& c = controller();
  c.settings_store.set("license.accountId", "acct1");
  const std::string recording = zunt::mac::vtt_detail::make_recording_path();
  ASSERT_TRUE(zunt::mac::vtt_detail::write_pcm16_wav_file(recording, std::vector<uint8_t>(3200, 1), 16000, 1));
  features::stt_uploader::SttUploadJob job;
  job.transcript = "before the reset";
  job.audio_path = recording;
  job.account_id = "acct1";
  auto& queue = c.voice_to_text_feature.upload_queue_for_testing();
  // Every backend refuses here: the report stays queued and is tried again.
  queue.upload_stt_audio_async(job);
  ASSERT_TRUE(fs::exists(zunt_folder() / "stt_upload_queue"));

  settings_page().send({{"type", "RESET_LOCAL_APP_DATA"}});
  EXPECT_EQ(queue.pending_count(), 0u);
  EXPECT_FALSE(fs::exists(recording));
  // Once the queue's worker has ended, nothing has come back.
  stop_controller();
  controller_.reset();
  EXPECT_FALSE(fs::exists(zunt_folder() / "stt_upload_queue"));
}

}  // namespace
