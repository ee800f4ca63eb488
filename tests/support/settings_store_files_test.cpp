// The settings store's files on disk: what saves cut short by a kill leave
// behind, who may read what the saves write, and where unreadable files are
// kept aside.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/child_process.h"
#include "common/file_mode.h"
#include "common/interrupted_saves.h"
#include "common/temp_home.h"
#include "support/json_file.h"
#include "support/settings_store.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ondrix::test::mode_of;
using ondrix::test::read_text;
using ondrix::test::temporaries_of;
using ondrix::test::TempDir;
using ondrix::test::write_text;
using zunt::mac::SettingsStore;

class SettingsStoreFilesTest : public ::testing::Test {
 protected:
  fs::path defaults_file() const { return dir.path() / "bundle" / "defaults.json"; }
  fs::path user_folder() const { return dir.path() / "support" / "Zunt"; }
  fs::path user_file() const { return user_folder() / "user_config.json"; }
  fs::path account_file(const std::string& account) const {
    return user_folder() / ("user_config_" + account + ".json");
  }
  SettingsStore fresh_store() const { return SettingsStore(defaults_file().string(), user_file().string()); }

  TempDir dir;
};

// A session and a few pages of data: every save has some writing to do.
void fill_with_account_data(SettingsStore& store) {
  store.set("auth.sessionId", "session-secret");
  for (int i = 0; i < 16; ++i) store.set("history.entry" + std::to_string(i), std::string(1024, 'a' + i));
}

TEST_F(SettingsStoreFilesTest, SavesKilledMidwayLeaveNothingBehindOnceTheFileIsLoadedAgain) {
  struct Case {
    const char* name;
    fs::path file;
    std::function<void(SettingsStore&)> save;
    std::function<void(SettingsStore&)> load;
  };
  const Case cases[] = {
      {"the user file", user_file(), [](SettingsStore& s) { s.save(); }, [](SettingsStore& s) { s.load(); }},
      {"a per-account file", account_file("acct_7"), [](SettingsStore& s) { s.save_per_account("acct_7"); },
       [](SettingsStore& s) { s.load_per_account("acct_7"); }},
  };
  constexpr int kKillsEach = 70;

  write_text(defaults_file(), "{}");
  SettingsStore writer = fresh_store();
  writer.load();
  fill_with_account_data(writer);
  ASSERT_TRUE(writer.save());
  const json saved = writer.all();
  ondrix::test::SaveKiller killer(20240611);

  for (const auto& c : cases) {
    c.save(writer);  // a kill may come before the child's first save is in place
    int kills_that_left_a_temporary = 0;
    for (int kill = 0; ondrix::test::more_kills(kill, kKillsEach, kills_that_left_a_temporary); ++kill) {
      ASSERT_EQ(ondrix::test::running_thread_count(), 1);
      ASSERT_TRUE(killer.kill_while_saving([&] { c.save(writer); })) << c.name;
      if (!temporaries_of(c.file).empty()) ++kills_that_left_a_temporary;

      SettingsStore reader = fresh_store();
      c.load(reader);
      EXPECT_TRUE(temporaries_of(c.file).empty()) << c.name << ", kill " << kill;
      EXPECT_EQ(json::parse(read_text(c.file), nullptr, /*allow_exceptions=*/false), saved) << c.name << ", kill " << kill;
      EXPECT_EQ(reader.all(), saved) << c.name << ", kill " << kill;
    }
    // Otherwise no kill caught a save midway and the loads had nothing to do.
    EXPECT_GT(kills_that_left_a_temporary, 0) << c.name;
  }
}

TEST_F(SettingsStoreFilesTest, SavesMakeTheFolderAndTheFilesTheOwnersAlone) {
  const mode_t previous_umask = ::umask(022);
  SettingsStore store = fresh_store();
  store.load();
  store.set("auth.sessionId", "session-secret");

  ASSERT_TRUE(store.save());
  store.save_per_account("acct_7");
  EXPECT_EQ(mode_of(user_folder()), 0700u);
  EXPECT_EQ(mode_of(user_file()), 0600u);
  EXPECT_EQ(mode_of(account_file("acct_7")), 0600u);

  // What an earlier version left open to everyone is narrowed by the next save.
  fs::permissions(user_folder(), fs::perms(0755));
  fs::permissions(user_file(), fs::perms(0644));
  fs::permissions(account_file("acct_7"), fs::perms(0644));
  ASSERT_TRUE(store.save());
  store.save_per_account("acct_7");
  EXPECT_EQ(mode_of(user_folder()), 0700u);
  EXPECT_EQ(mode_of(user_file()), 0600u);
  EXPECT_EQ(mode_of(account_file("acct_7")), 0600u);
  ::umask(previous_umask);
}

// Every name the current second could give is already a copy kept aside:
// none of them is replaced, and the file still goes aside.
TEST_F(SettingsStoreFilesTest, AFileKeptAsideNeverReplacesAnEarlierCopy) {
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  fs::create_directories(user_folder());
  const auto first_ms = now_ms();
  for (auto ms = first_ms; ms < first_ms + 1000; ++ms) {
    write_text(user_folder() / ("user_config.json.corrupt-" + std::to_string(ms)), "earlier copy");
  }
  write_text(user_file(), "{ damaged");
  const auto kept_ms = now_ms();
  ASSERT_LT(kept_ms, first_ms + 1000) << "the copies made ahead must cover the moment of the call";

  const auto aside = support::keep_corrupt_file_aside(user_file());
  ASSERT_TRUE(aside.has_value());
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_EQ(read_text(*aside), "{ damaged");
  EXPECT_TRUE(aside->filename().string().starts_with("user_config.json.corrupt-")) << *aside;
  for (auto ms = first_ms; ms < first_ms + 1000; ++ms) {
    EXPECT_EQ(read_text(user_folder() / ("user_config.json.corrupt-" + std::to_string(ms))), "earlier copy") << ms;
  }
}

}  // namespace
