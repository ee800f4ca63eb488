// The dictation history used from several threads at once: stop workers
// adding entries, the settings page listing them, reloads after an account
// change. The list in memory and the file must agree afterwards, with no
// entry lost or reordered.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "features/dictation_fixture.h"
#include "features/voice_to_text/recording_history_file.h"

namespace {

namespace fs = std::filesystem;

class RecordingHistoryConcurrencyTest : public ondrix::test::DictationTest {};

TEST_F(RecordingHistoryConcurrencyTest, PushesListingsAndReloadsAtOnceLeaveMemoryAndFileAlike) {
  constexpr int kWriters = 4;
  constexpr int kPushesEach = 12;
  fs::remove_all(fs::path(std::getenv("HOME")) / "Library/Application Support/Zunt");
  auto& feature = make_feature(refusing_backend());

  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&feature, w] {
      for (int i = 0; i < kPushesEach; ++i) {
        feature.push_history(std::to_string(w) + ":" + std::to_string(i), i);
      }
    });
  }
  std::thread lister([&] {
    while (writing.load()) EXPECT_LE(feature.get_history().size(), zunt::mac::kRecordingHistoryLimit);
  });
  std::thread reloader([&] {
    while (writing.load()) feature.reload_history();
  });
  for (auto& t : threads) t.join();
  writing.store(false);
  lister.join();
  reloader.join();

  const auto history = feature.get_history();
  ASSERT_EQ(history.size(), zunt::mac::kRecordingHistoryLimit);
  EXPECT_EQ(zunt::mac::read_recording_history_file(zunt::mac::recording_history_path("anonymous")), history);
  // Each writer's entries stand newest first and without gaps: none was
  // lost between a push and its write.
  std::map<int, int> next_of_writer;
  for (const auto& entry : history) {
    const int writer = std::stoi(entry.full_text.substr(0, entry.full_text.find(':')));
    const int index = entry.duration_ms;
    if (next_of_writer.count(writer) != 0) {
      EXPECT_EQ(index, next_of_writer[writer] - 1) << entry.full_text;
    }
    next_of_writer[writer] = index;
  }
}

}  // namespace
