// The virtual mouse moved from several script threads at once while the
// main thread delivers: every event arrives exactly once, each thread's in
// the order it made them.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "os/mouse.h"

namespace {

TEST(VirtualMouseConcurrency, MovesFromManyThreadsAreDeliveredOnceEachInTheirOrder) {
  auto& desk = os::Desktop::instance();
  desk.reset();
  constexpr int kThreads = 4;
  constexpr int kMoves = 200;
  std::map<int, std::vector<int>> seen;  // by thread (the y), the x values in arrival order
  const auto monitor = os::mouse::add_global_monitor(
      os::mouse::event_mask_bit(os::mouse::EventType::moved) |
          os::mouse::event_mask_bit(os::mouse::EventType::left_dragged),
      [&](const os::mouse::Event& event) {
        EXPECT_TRUE(os::MainLoop::is_main_thread());
        seen[static_cast<int>(event.location.y)].push_back(static_cast<int>(event.location.x));
        // The program reads the pointer and the button while scripts move them.
        (void)os::mouse::location();
        (void)os::mouse::pressed_buttons();
      });

  std::vector<std::thread> hands;
  for (int t = 0; t < kThreads; ++t) {
    hands.emplace_back([&desk, t] {
      for (int i = 0; i < kMoves; ++i) desk.mouse().move_to({static_cast<double>(i), static_cast<double>(t)});
    });
  }
  // Deliver while they move.
  auto& loop = os::MainLoop::instance();
  std::atomic<int> finished{0};
  std::thread watcher([&] {
    for (auto& hand : hands) hand.join();
    finished = 1;
    loop.post([] {});
  });
  ASSERT_TRUE(loop.run_until([&] { return finished.load() == 1; }, std::chrono::seconds(20)));
  watcher.join();
  ASSERT_TRUE(desk.mouse().wait_until_delivered(std::chrono::seconds(10)));

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, xs] : seen) {
    ASSERT_EQ(xs.size(), static_cast<std::size_t>(kMoves)) << thread;
    for (int i = 0; i < kMoves; ++i) EXPECT_EQ(xs[i], i) << thread;
  }
  os::mouse::remove_monitor(monitor);
  desk.reset();
}

}  // namespace
