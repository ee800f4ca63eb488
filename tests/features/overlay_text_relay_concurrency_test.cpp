// The relay between the thread that reads the realtime stream and the
// overlay: a reader offering texts faster than the views take them never
// waits for them, the views end on the newest text, and settle() keeps
// whatever comes after it from being overtaken by an older text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/voice_to_text/overlay_text_relay.h"

namespace {

using namespace std::chrono_literals;
using zunt::mac::vtt_detail::OverlayTextRelay;

constexpr auto kBound = 10s;

// Views that take each text only when the test lets them.
class HeldViews {
 public:
  void show(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++showing_;
    changed_.notify_all();
    changed_.wait_for(lock, kBound, [&] { return open_; });
    shown_.push_back(text);
    --showing_;
    changed_.notify_all();
  }
  void open() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait_until_showing() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return showing_ > 0; });
  }
  bool wait_until_shown(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return !shown_.empty() && shown_.back() == text; });
  }
  std::vector<std::string> shown() {
    std::lock_guard<std::mutex> guard(mutex_);
    return shown_;
  }
  bool showing() {
    std::lock_guard<std::mutex> guard(mutex_);
    return showing_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int showing_ = 0;
  std::vector<std::string> shown_;
};

TEST(OverlayTextRelay, AReaderNeverWaitsForTheViewsWhichEndOnTheNewestText) {
  HeldViews views;
  OverlayTextRelay relay([&](const std::string& text) { views.show(text); });
  relay.offer("partial 0");
  ASSERT_TRUE(views.wait_until_showing());

  // The views hold the first text; 20,000 more arrive meanwhile, on a
  // thread that would never finish if an offer waited for them.
  std::mutex mutex;
  std::condition_variable finished;
  bool read_all = false;
  std::thread reader([&] {
    for (int i = 1; i <= 20000; ++i) relay.offer("partial " + std::to_string(i));
    std::lock_guard<std::mutex> guard(mutex);
    read_all = true;
    finished.notify_all();
  });
  bool read_while_held = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    read_while_held = finished.wait_for(lock, kBound, [&] { return read_all; });
  }
  views.open();
  reader.join();
  EXPECT_TRUE(read_while_held) << "an offer waited for the views";
  ASSERT_TRUE(views.wait_until_shown("partial 20000"));

  const auto shown = views.shown();
  EXPECT_EQ(shown.front(), "partial 0");
  EXPECT_LE(shown.size(), 2u) << "what was replaced while waiting is never shown";
}

TEST(OverlayTextRelay, NothingOfferedBeforeASettleIsShownAfterIt) {
  HeldViews views;
  OverlayTextRelay relay([&](const std::string& text) { views.show(text); });
  relay.offer("partial 1");
  ASSERT_TRUE(views.wait_until_showing());
  relay.offer("partial 2");  // waits behind the first

  bool idle_at_settle = false;
  std::vector<std::string> shown_at_settle;
  std::thread stopper([&] {
    relay.settle();
    idle_at_settle = !views.showing();
    shown_at_settle = views.shown();
  });
  views.open();
  stopper.join();
  EXPECT_TRUE(idle_at_settle) << "the text being shown was finished first";
  ASSERT_FALSE(shown_at_settle.empty());
  EXPECT_EQ(shown_at_settle.front(), "partial 1");

  relay.offer("partial 3");
  ASSERT_TRUE(views.wait_until_shown("partial 3"));
  auto expected = shown_at_settle;
  expected.push_back("partial 3");
  EXPECT_EQ(views.shown(), expected) << "nothing older came after the settle";
}

TEST(OverlayTextRelay, OffersFromSeveralThreadsWhileItIsDestroyedAreSafe) {
  std::atomic<int> delivered{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> readers;
  {
    OverlayTextRelay relay([&](const std::string&) { ++delivered; });
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&relay, &go, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
          relay.offer("text " + std::to_string(t) + "." + std::to_string(i));
          if (i % 500 == 0) relay.settle();
        }
      });
    }
    go = true;
    for (auto& reader : readers) reader.join();
  }
  EXPECT_GE(delivered.load(), 1);
}

}  // namespace
