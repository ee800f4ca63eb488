#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_home.h"
#include "os/files.h"
#include "support/settings_store.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ondrix::test::TempDir;
using ondrix::test::write_text;

constexpr int kWriters = 3;
constexpr int kSetsPerWriter = 300;

std::string counter_key(int writer) { return "counters.w" + std::to_string(writer); }

// Getters and setters on several threads while two others save and a third
// keeps reading the file: every version of the file on disk parses, and the
// counters in it never go backwards, so no older copy of the tree ever lands
// after a newer one.
TEST(SettingsStoreConcurrency, SavesRacingSettersAlwaysLeaveAWholeFileThatOnlyMovesForward) {
  TempDir dir;
  const auto defaults = dir.path() / "defaults.json";
  const auto user = dir.path() / "Zunt" / "user_config.json";
  write_text(defaults, R"({"profile": {"name": "Ada"}, "flags": {"on": true}})");
  write_text(user, R"({"counters": {"w0": 0, "w1": 0, "w2": 0}})");
  zunt::mac::SettingsStore store(defaults.string(), user.string());
  store.load();

  std::atomic<int> writers_left{kWriters};
  std::atomic<int> savers_left{2};
  std::atomic<int> failed_saves{0};
  std::vector<std::thread> threads;

  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= kSetsPerWriter; ++i) {
        store.set(counter_key(w), i);
        EXPECT_EQ(store.get_int(counter_key(w), -1), i);
        store.set_json("scratch.w" + std::to_string(w), json{{"i", i}});
        EXPECT_EQ(store.get_string("profile.name", ""), "Ada");
        EXPECT_EQ(store.get_string("missing.key", "none"), "none");
      }
      writers_left.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    while (writers_left.load() > 0) {
      EXPECT_TRUE(store.get_bool("flags.on", false));
      EXPECT_TRUE(store.all().is_object());
    }
  });
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      // At least one round each, however soon the writers finish.
      do {
        if (!store.save()) failed_saves.fetch_add(1);
        if (s == 1) store.save_per_account("acct");
      } while (writers_left.load() > 0);
      savers_left.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    std::map<std::string, int> last_seen;
    int reads = 0;
    bool savers_done = false;
    while (!savers_done) {
      savers_done = savers_left.load() == 0;  // one more read after the last save
      auto text = os::read_file(user);
      ASSERT_TRUE(text.has_value());
      const auto on_disk = json::parse(*text, nullptr, /*allow_exceptions=*/false);
      ASSERT_FALSE(on_disk.is_discarded()) << *text;
      for (int w = 0; w < kWriters; ++w) {
        const int value = on_disk["counters"]["w" + std::to_string(w)].get<int>();
        EXPECT_GE(value, last_seen[counter_key(w)]) << "an older copy replaced a newer one";
        last_seen[counter_key(w)] = value;
      }
      ++reads;
    }
    EXPECT_GT(reads, 0);
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(failed_saves.load(), 0);
  ASSERT_TRUE(store.save());
  const auto saved = json::parse(*os::read_file(user));
  EXPECT_EQ(saved, store.all());
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(saved["counters"]["w" + std::to_string(w)], kSetsPerWriter);
  EXPECT_TRUE(json::parse(*os::read_file(dir.path() / "Zunt" / "user_config_acct.json"), nullptr, false).is_object());
  for (const auto& entry : fs::directory_iterator(dir.path() / "Zunt")) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// Reloading replaces the tree that cached lookups point into; readers on
// other threads must only ever see the old tree or the new one.
TEST(SettingsStoreConcurrency, ReloadsWhileOthersReadAndWrite) {
  TempDir dir;
  const auto defaults = dir.path() / "defaults.json";
  const auto user = dir.path() / "Zunt" / "user_config.json";
  write_text(defaults, R"({"profile": {"name": "Ada"}, "level": 3})");
  write_text(user, R"({"level": 4})");
  write_text(dir.path() / "Zunt" / "user_config_acct.json", R"({"level": 5})");
  zunt::mac::SettingsStore store(defaults.string(), user.string());
  store.load();

  std::atomic<bool> reloading{true};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      if (i % 2 == 0) {
        store.load();
      } else {
        store.load_per_account("acct");
      }
    }
    reloading = false;
  });
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      while (reloading.load()) {
        EXPECT_EQ(store.get_string("profile.name", ""), "Ada");
        const int level = store.get_int("level", -1);
        EXPECT_TRUE(level == 4 || level == 5 || level == 9) << level;
        if (r == 0) store.set("level", 9);
        EXPECT_EQ(store.get_int("absent.key", -1), -1);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
