// Features and workers push to the web views from their own threads; the
// pages get every message on the main thread, in the order each thread sent
// them, and a broadcast reaches the settings view before the overlay.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/controller_test.h"

namespace {

using json = nlohmann::json;

class PushesConcurrency : public ondrix::test::ControllerTest {};

enum Kind { kBroadcast = 0, kSettings = 1, kOverlay = 2 };

TEST_F(PushesConcurrency, SendsFromManyThreadsArriveOnTheMainThreadInOrderSettingsFirst) {
  open_views();
  auto& c = controller();
  constexpr int kSenders = 6;
  constexpr int kPerSender = 60;
  constexpr int kFeatureEvents = 40;

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kPerSender; ++n) {
        const json message = {{"type", "SEQ"}, {"payload", {{"thread", t}, {"n", n}, {"kind", n % 3}}}};
        switch (n % 3) {
          case kBroadcast: c.broadcast(message); break;
          case kSettings: c.send_to_settings(message); break;
          default: c.send_to_overlay(message); break;
        }
      }
    });
  }
  // A feature reporting from its worker while another reads and replaces the
  // overlay state.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kFeatureEvents; ++i) {
      c.on_feature_event({{"type", "RECORDING_STATE"}, {"payload", {{"state", i % 2 ? "idle" : "recording"}}}});
      c.on_feature_event({{"type", "ACTION_COMPLETE"}, {"payload", {{"action", "speak"}, {"latency_ms", i + 1}}}});
    }
  });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kFeatureEvents; ++i) {
      c.send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "recording"}, {"i", i}}}});
      const json state = c.current_overlay_state_payload();
      EXPECT_EQ(state.value("state", ""), "recording");
    }
  });

  // Per view: two thirds of each sender's messages, plus the feature events
  // (broadcast) and, for the overlay, the overlay states.
  const std::size_t settings_expected = kSenders * (kPerSender * 2 / 3) + 2 * kFeatureEvents;
  const std::size_t overlay_expected = kSenders * (kPerSender * 2 / 3) + 3 * kFeatureEvents;
  go = true;
  const bool all_arrived = run_until(
      [&] { return pages().delivery_count() - first_delivery_ >= settings_expected + overlay_expected; },
      std::chrono::seconds(30));
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(all_arrived);
  EXPECT_EQ(settings_page().received().size(), settings_expected);
  EXPECT_EQ(overlay_page().received().size(), overlay_expected);

  const auto settings_view = c.settings_webview.web_view();
  std::map<std::pair<os::WebViewId, int>, int> last_n;  // (view, sender) -> last n seen
  std::map<std::pair<int, int>, std::size_t> settings_position;  // broadcast (sender, n) -> index
  for (const auto& delivery : pages().deliveries_since(first_delivery_)) {
    EXPECT_TRUE(delivery.on_main_thread);
    if (delivery.message.value("type", "") != "SEQ") continue;
    const json& payload = delivery.message["payload"];
    const int sender = payload["thread"];
    const int n = payload["n"];
    const int kind = payload["kind"];
    const bool to_settings = delivery.web_view == settings_view;
    EXPECT_NE(kind, to_settings ? kOverlay : kSettings) << "reached the wrong view";
    auto [it, first] = last_n.try_emplace({delivery.web_view, sender}, n);
    if (!first) {
      EXPECT_GT(n, it->second) << "sender " << sender << " out of order";
      it->second = n;
    }
    if (kind != kBroadcast) continue;
    if (to_settings) {
      settings_position[{sender, n}] = delivery.number;
    } else {
      EXPECT_TRUE(settings_position.contains({sender, n})) << "overlay heard " << sender << "/" << n << " first";
    }
  }
  EXPECT_FALSE(c.recording_state_active.load());  // the last state sent was "idle"
  EXPECT_TRUE(c.latency_valid);
  EXPECT_EQ(c.current_overlay_state_payload(), (json{{"state", "recording"}, {"i", kFeatureEvents - 1}}));
}

}  // namespace
