#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/captured_output.h"
#include "common/temp_home.h"
#include "support/settings_manager.h"

namespace {

// Loggers on every thread ask the configuration manager for the logging
// switches while the main thread writes keys and saves; cached lookups must
// never name a node a writer replaced, and every saved file must parse.
TEST(SettingsManagerConcurrency, ReadersOnManyThreadsWhileAWriterSetsAndSaves) {
  ondrix::test::TempHome home;
  const auto defaults = home.path() / "defaults.json";
  ondrix::test::write_text(defaults, R"({"settingsVersion": 7, "license": {}, "auth": {},
                                         "debug": {"supportLogsEnabled": false}})");
  // Every set and save logs a line; kept out of the test's output.
  ondrix::test::CapturedOutput quiet_out(ondrix::test::CapturedOutput::Stream::standard_output);
  ondrix::test::CapturedOutput quiet_err(ondrix::test::CapturedOutput::Stream::standard_error);
  auto& settings = support::get_settings();
  settings.load(defaults.string());

  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        support::get_support_logging_enabled();
        settings.get_int("counter.value", -1);
        settings.get_section_json("debug");
        reads.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    settings.set("counter.value", i);
    settings.set("debug", i % 2 == 0);  // replaces the section the readers walk into
    settings.set_json_value("debug", R"({"supportLogsEnabled": false})");
    if (i % 20 == 0) settings.save("");
  }
  done = true;
  for (auto& r : readers) r.join();
  quiet_out.stop();
  quiet_err.stop();

  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(settings.get_int("counter.value", -1), 199);
  const auto saved = nlohmann::json::parse(ondrix::test::read_text(home.zunt_folder() / "user_config.json"));
  EXPECT_TRUE(saved.is_object());
}

}  // namespace
