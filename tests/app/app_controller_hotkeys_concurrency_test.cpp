// The hotkey manager lives on the main thread, and its event tap reads the
// hold flags there; features report recording states from their own
// threads. The sink hands its hold-flag changes to the main thread, in
// order, while a person keeps using the dictation key.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/app_controller.h"
#include "common/refused_port.h"
#include "common/temp_home.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "support/thread_manager.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(HotkeyDispatchConcurrency, RecordingStatesFromFeatureThreadsWhileTheDictationKeyIsUsed) {
  const auto previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(ONDRIX_SOURCE_DIR);
  ondrix::test::TempHome home;
  ondrix::test::RefusedPort refused;
  ::setenv("ACCOUNTS_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(refused.port())).c_str(), 1);
  auto& desk = os::Desktop::instance();
  desk.reset();
  auto& loop = os::MainLoop::instance();

  auto controller = std::make_unique<zunt::mac::AppController>();
  auto on_main_loop = [&](const std::function<void()>& body) {
    loop.post([&] {
      body();
      loop.stop();
    });
    loop.run();
  };
  on_main_loop([&] { ASSERT_TRUE(controller->start()); });
  controller->voice_to_text_feature.set_placeholder_start_answer([] { return true; });

  constexpr int kRounds = 200;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  // Two features report from their own threads.
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        controller->on_feature_event({{"type", "RECORDING_STATE"}, {"payload", {{"state", "recording"}}}});
        controller->on_feature_event({{"type", "RECORDING_STATE"}, {"payload", {{"state", "idle"}}}});
      }
      ++finished;
      loop.post([] {});
    });
  }
  // A person holds and releases the dictation key meanwhile.
  threads.emplace_back([&] {
    auto& keyboard = desk.keyboard();
    for (int i = 0; i < kRounds; ++i) {
      keyboard.press("F1");
      keyboard.auto_repeat("F1", 1);
      keyboard.release("F1");
    }
    ++finished;
    loop.post([] {});
  });

  const int count = static_cast<int>(threads.size());
  const bool done =
      loop.run_until([&] { return finished.load() == count && desk.keyboard().undelivered() == 0; }, 60s);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(done);
  // Everything the sink and the releases posted has run.
  bool drained = false;
  loop.post([&] { drained = true; });
  ASSERT_TRUE(loop.run_until([&] { return drained; }, 10s));
  ASSERT_TRUE(loop.run_until([&] { return !controller->voice_to_text_feature.is_recording(); }, 10s));

  // The last posted change restored hold mode's intercept and cleared the
  // recording flag; every hold started once and was stopped once.
  EXPECT_TRUE(controller->hotkey_manager.voice_to_text_hold_intercept());
  EXPECT_FALSE(controller->hotkey_manager.voice_to_text_hold_recording_active());
  const auto calls = controller->voice_to_text_feature.placeholder_calls();
  EXPECT_EQ(calls.start, kRounds);
  EXPECT_EQ(calls.stop, calls.start);

  on_main_loop([&] { controller->stop(); });
  controller.reset();
  desk.reset();
  ::unsetenv("ACCOUNTS_SERVICE_URL");
  std::filesystem::current_path(previous_dir);
}

}  // namespace
