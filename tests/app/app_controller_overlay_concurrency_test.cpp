// The overlay's mouse queue filled from many threads while the main thread
// drains it, and the editability probe running on a worker while stop runs.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/hidden_selection.h"
#include "os/virtual/desktop.h"
#include "support/thread_manager.h"
#include "tests/app/controller_test.h"

namespace {

using namespace std::chrono_literals;
using Type = zunt::mac::AppController::OverlayMouseEvent::Type;

class OverlayConcurrency : public ondrix::test::ControllerTest {
 protected:
  // Not the first launch: the settings window stays closed.
  void SetUp() override {
    ControllerTest::SetUp();
    write_user_settings();
  }
};

TEST_F(OverlayConcurrency, EventsQueuedFromManyThreadsAreDrainedOnTheMainThreadWithinTheBound) {
  start();
  auto& c = controller();
  resize_overlay(400, 120);  // the panel: (520, 2) to (920, 122)
  constexpr int kThreads = 4;
  constexpr int kEvents = 400;
  std::atomic<int> finished{0};
  std::atomic<bool> bound_kept{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        // In and out of the panel, with presses and releases far from it.
        const bool inside = (i / 7) % 2 == 0;
        const Type type = i % 5 == 0 ? Type::down : i % 5 == 1 ? Type::up : Type::moved;
        c.enqueue_overlay_mouse_event(type, inside ? 600 + t : 100, inside ? 50 : 700, type == Type::down);
        std::lock_guard<std::mutex> guard(c.overlay_mouse_mutex);
        if (c.overlay_mouse_events.size() > zunt::mac::AppController::kMaxQueuedOverlayMouseEvents) bound_kept = false;
      }
      ++finished;
      os::MainLoop::instance().post([] {});
    });
  }
  ASSERT_TRUE(run_until([&] { return finished.load() == kThreads; }, 20s));
  for (auto& thread : threads) thread.join();
  // The last mouse move settles the hover state, whatever came before.
  c.enqueue_overlay_mouse_event(Type::moved, 600, 50, false);
  settle();
  EXPECT_TRUE(bound_kept);
  {
    std::lock_guard<std::mutex> guard(c.overlay_mouse_mutex);
    EXPECT_TRUE(c.overlay_mouse_events.empty());
    EXPECT_FALSE(c.overlay_mouse_drain_scheduled);
  }
  EXPECT_TRUE(c.overlay_native_hovered);
  const auto hovers = overlay_page().payloads("OVERLAY_NATIVE_HOVER");
  ASSERT_FALSE(hovers.empty());
  EXPECT_TRUE(hovers.back()["hovered"].get<bool>());
  // Hover messages only ever report a change.
  for (std::size_t i = 1; i < hovers.size(); ++i) EXPECT_NE(hovers[i]["hovered"], hovers[i - 1]["hovered"]);
}

TEST_F(OverlayConcurrency, AnEditabilityProbeOnAWorkerIsJoinedByStopAndAnswersNothingAfterIt) {
  start();
  auto& c = controller();
  auto& apps = desk().applications();
  auto app = apps.launch({.name = "Notes", .bundle_id = "com.apple.Notes"});
  apps.bring_to_front(app);
  // Nothing for the accessibility read: the probe goes on to the clipboard
  // fallback, which copies on the main thread while stop is joining.
  app.focus(ondrix::test::element_hiding_selected_text("AXWebArea", "the selection only a copy can read", {4, 9}));
  for (int round = 0; round < 10; ++round) {
    if (!c.started) {
      ASSERT_TRUE(start_controller());
    }
    mark();
    on_main_loop([&] {
      c.refresh_overlay_editability_async(true, true, true, true);
      c.stop();
    });
    EXPECT_FALSE(c.started);
    EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u) << round;
    // Only the notice sent before stop ever reaches the page: the probe's
    // answer belongs to the run that ended.
    run_for(100ms);
    const auto sent = overlay_page().payloads("OVERLAY_EDITABILITY");
    ASSERT_EQ(sent.size(), 1u) << round;
    EXPECT_TRUE(sent[0]["pending"].get<bool>()) << round;
  }
}

}  // namespace
