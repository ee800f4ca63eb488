/*
 * Stress-tests the virtual keyboard from five threads at once. Four script threads press,
 * auto-repeat and release their own key, and a fifth posts synthetic Command+V while reading key
 * state. The main thread runs the loop until every thread has finished and nothing remains
 * undelivered. A sink records events per key code to check order and thread, and a key-up tap
 * counts each release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "os/virtual/desktop.h"
#include "os/keyboard.h"
#include "os/main_loop.h"

namespace {

namespace kb = os::keyboard;

// Scripts type from their own threads while the main thread delivers; every
// delivery runs on the main thread and each thread's keys arrive in the
// order that thread moved them.
TEST(KeyboardDeviceConcurrency, ScriptThreadsTypeWhileTheMainThreadDelivers) {
  auto& desk = os::Desktop::instance();
  desk.reset();
  auto& keyboard = desk.keyboard();
  auto& loop = os::MainLoop::instance();

  std::atomic<bool> off_main{false};
  std::map<kb::KeyCode, std::vector<kb::EventType>> per_key;  // main thread only
  keyboard.set_focused_application_sink([&](const kb::KeyEvent& e) {
    // A call off the main thread only sets an atomic flag, which is checked after the loop stops.
    if (!os::MainLoop::is_main_thread()) off_main = true;
    per_key[e.key_code].push_back(e.type);
  });
  std::atomic<int> tapped{0};
  const auto tap = kb::create_event_tap(kb::event_mask_bit(kb::EventType::key_up), [&](kb::EventType, const kb::KeyEvent&) {
    // Counts each key-up and returns true so the event goes on to the sink.
    ++tapped;
    return true;
  });
  ASSERT_TRUE(kb::add_event_tap_to_main_loop(tap));

  constexpr int kRounds = 200;
  const std::vector<const char*> keys = {"A", "S", "D", "F"};
  std::atomic<int> finished{0};
  std::vector<std::thread> typists;
  for (const char* name : keys) {
    typists.emplace_back([&, name] {
      for (int i = 0; i < kRounds; ++i) {
        keyboard.press(name);
        keyboard.auto_repeat(name, 1);
        keyboard.release(name);
      }
      ++finished;
      // An empty task wakes the loop so run_until checks its condition again after the last
      // counter change.
      loop.post([] {});
    });
  }
  // A program posting synthetic keys from a worker at the same time.
  typists.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      kb::post_key_event(kb::key::v, kb::flag::command, true);
      (void)kb::is_key_down(kb::key::a);
      kb::post_key_event(kb::key::v, kb::flag::command, false);
    }
    ++finished;
    loop.post([] {});
  });

  const int threads = static_cast<int>(typists.size());
  // Deliveries run on this thread inside run_until for up to 30 seconds. The typists are joined
  // only after it returns.
  const bool done = loop.run_until(
      [&] { return finished.load() == threads && keyboard.undelivered() == 0; }, std::chrono::seconds(30));
  for (auto& t : typists) t.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(off_main.load());
  // One key-up per round for each of the 4 script keys and for V: (4 + 1) × 200 = 1000.
  EXPECT_EQ(tapped.load(), (static_cast<int>(keys.size()) + 1) * kRounds);
  for (const char* name : keys) {
    const auto code = *os::virtual_desktop::KeyboardDevice::code_for_name(name);
    const auto& seen = per_key[code];
    // Press, repeat and release give 3 events per round, so 600 per key. Positions 0 and 2 must be
    // down and up for every round.
    ASSERT_EQ(seen.size(), 3u * kRounds) << name;
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(seen[3 * i], kb::EventType::key_down);
      EXPECT_EQ(seen[3 * i + 2], kb::EventType::key_up);
    }
  }
  // V gets a synthetic down and up each round: 2 × 200 = 400.
  EXPECT_EQ(per_key[kb::key::v].size(), 2u * kRounds);
  kb::remove_event_tap(tap);
  keyboard.set_focused_application_sink(nullptr);
  desk.reset();
}

}  // namespace
