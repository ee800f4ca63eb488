#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/hotkey_manager.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace {

// The manager lives on the main thread; a person types from a script
// thread. Every report arrives on the main thread, once per hold.
TEST(HotkeyManagerConcurrency, KeysFromAScriptThreadAreReportedOnTheMainThread) {
  auto& desk = os::Desktop::instance();
  desk.reset();
  auto& loop = os::MainLoop::instance();
  zunt::mac::HotkeyManager manager;
  int presses = 0;
  int releases = 0;
  bool off_main = false;
  manager.set_callback([&](const std::string&) {
    off_main = off_main || !os::MainLoop::is_main_thread();
    ++presses;
    manager.set_voice_to_text_hold_recording_active(true);
  });
  manager.set_key_up_callback([&](const std::string&) {
    off_main = off_main || !os::MainLoop::is_main_thread();
    ++releases;
  });
  manager.start();
  ASSERT_TRUE(manager.set_hotkey("voice_to_text", "LCtrl+Space").ok);
  manager.set_voice_to_text_hold_intercept(true);

  constexpr int kHolds = 300;
  std::atomic<bool> finished{false};
  std::thread person([&] {
    auto& keyboard = desk.keyboard();
    for (int i = 0; i < kHolds; ++i) {
      keyboard.hold("LCtrl+Space");
      keyboard.auto_repeat("Space", 2);
      keyboard.release_all();
    }
    finished = true;
    loop.post([] {});
  });
  const bool done = loop.run_until(
      [&] { return finished.load() && desk.keyboard().undelivered() == 0; }, std::chrono::seconds(30));
  person.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(off_main);
  EXPECT_EQ(presses, kHolds);
  EXPECT_EQ(releases, kHolds);
  // Every Space release was swallowed by the tap.
  EXPECT_EQ(desk.keyboard().removed_by_taps(), static_cast<std::size_t>(kHolds));
  manager.stop();
  desk.reset();
}

}  // namespace
