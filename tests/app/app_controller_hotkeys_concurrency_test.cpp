// The hotkey manager lives on the main thread, and its event tap reads the
// hold flags there; features report recording states from their own
// threads. The sink hands its hold-flag changes to the main thread, in
// order, while a person keeps using the dictation key.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/stalled_port.h"
#include "common/test_jwt.h"
#include "os/main_loop.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;

class HotkeyDispatchConcurrency : public ondrix::test::ControllerTest {};

TEST_F(HotkeyDispatchConcurrency, RecordingStatesFromFeatureThreadsWhileTheDictationKeyIsUsed) {
  auto& loop = os::MainLoop::instance();
  // A signed-in account and a backend that never answers the speech-token
  // request: every dictation records until it is stopped.
  ondrix::test::StalledPort backend;
  write_user_settings({{"backend", {{"url", backend.url()}}}});
  auto& c = make_controller();
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                       .count();
  c.entitlements_client.set_entitlement_jwt(ondrix::test::jwt_with_payload({{"exp", exp}}));
  ASSERT_TRUE(start_controller());

  constexpr int kRounds = 200;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  // Two features report from their own threads.
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        c.on_feature_event({{"type", "RECORDING_STATE"}, {"payload", {{"state", "recording"}}}});
        c.on_feature_event({{"type", "RECORDING_STATE"}, {"payload", {{"state", "idle"}}}});
      }
      ++finished;
      loop.post([] {});
    });
  }
  // A person holds and releases the dictation key meanwhile.
  threads.emplace_back([&] {
    auto& keyboard = ControllerTest::keyboard();
    for (int i = 0; i < kRounds; ++i) {
      keyboard.press("F1");
      keyboard.auto_repeat("F1", 1);
      keyboard.release("F1");
    }
    ++finished;
    loop.post([] {});
  });

  const int count = static_cast<int>(threads.size());
  const bool done = loop.run_until([&] { return finished.load() == count && keyboard().undelivered() == 0; }, 60s);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(done);
  // Everything the sink and the releases posted has run.
  bool drained = false;
  loop.post([&] { drained = true; });
  ASSERT_TRUE(loop.run_until([&] { return drained; }, 10s));
  ASSERT_TRUE(loop.run_until([&] { return !c.voice_to_text_feature.is_recording(); }, 10s));

  // The last posted change restored hold mode's intercept and cleared the
  // recording flag; every hold started once and was stopped once.
  EXPECT_TRUE(c.hotkey_manager.voice_to_text_hold_intercept());
  EXPECT_FALSE(c.hotkey_manager.voice_to_text_hold_recording_active());
  // Each dictation opened the microphone and closed it again; the
  // controller's start-up warm-up may have opened it once more.
  auto& microphone = desk().microphone();
  EXPECT_GE(microphone.input_sessions().size(), static_cast<size_t>(kRounds));
  EXPECT_LE(microphone.input_sessions().size(), static_cast<size_t>(kRounds) + 1);
  EXPECT_EQ(microphone.open_input_count(), 0u);
}

}  // namespace
