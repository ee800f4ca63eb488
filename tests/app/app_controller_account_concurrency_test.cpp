// Backend notifications reach the controller from several threads at once:
// the socket's worker with account events, the tick's poll threads and
// anyone calling the fetch. Each notification is still delivered exactly
// once; acknowledgements still in flight are waited for by stop.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "support/thread_manager.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class AccountConcurrency : public ondrix::test::SignedInControllerTest {};

TEST_F(AccountConcurrency, EventsPollsAndFetchesTogetherDeliverEachNotificationOnce) {
  constexpr int kNotifications = 24;
  json pending = json::array();
  for (int i = 0; i < kNotifications; ++i) {
    pending.push_back({{"id", "n-" + std::to_string(i)}, {"message", "message " + std::to_string(i)}});
  }
  ASSERT_TRUE(peer().set_notifications(pending));
  write_signed_in_settings(true);
  auto& c = make_controller();
  c.timings.tick_interval = 5ms;
  c.timings.poll_period_ticks = 4;
  // The start-up poll fetches them too, and in a slow build may deliver
  // every one before start has readied the pages: count from before start.
  const std::size_t before_start = pages().delivery_count();
  start();
  first_delivery_ = before_start;
  ASSERT_TRUE(wait_for_socket());

  std::vector<std::thread> threads;
  // The service announces each one over the socket...
  threads.emplace_back([&] {
    for (const auto& notification : pending) {
      EXPECT_TRUE(peer().push_event("NOTIFICATION_CREATED", {{"notification", notification}}));
    }
  });
  // ...while other threads fetch and hand events in directly.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] { c.fetch_pending_notifications(); });
    threads.emplace_back([&, t] {
      for (int i = t; i < kNotifications; i += 2) c.on_account_event("NOTIFICATION_CREATED", pending[i]);
    });
  }
  const bool all_pushed = wait_for_both("SYSTEM_NOTIFICATION", kNotifications, 30s);
  for (auto& thread : threads) thread.join();
  stop_controller();
  settle();
  ASSERT_TRUE(all_pushed) << settings_page().received("SYSTEM_NOTIFICATION").size() << " and "
                          << overlay_page().received("SYSTEM_NOTIFICATION").size() << " of " << kNotifications
                          << " reached the pages; " << desktop_notifications().size() << " were shown";

  for (const auto& page : {settings_page(), overlay_page()}) {
    std::map<std::string, int> pushes;
    for (const auto& payload : page.payloads("SYSTEM_NOTIFICATION")) ++pushes[payload.value("id", "")];
    EXPECT_EQ(pushes.size(), static_cast<std::size_t>(kNotifications));
    for (const auto& [id, count] : pushes) EXPECT_EQ(count, 1) << id;
  }
  std::map<std::string, int> shown;
  for (const auto& notification : desktop_notifications()) ++shown[notification.identifier];
  EXPECT_EQ(shown.size(), static_cast<std::size_t>(kNotifications));
  for (const auto& [identifier, count] : shown) EXPECT_EQ(count, 1) << identifier;
}

TEST_F(AccountConcurrency, StopWaitsForAnAcknowledgementInFlight) {
  ASSERT_TRUE(peer().set_notifications(json::array({{{"id", "n-1"}, {"message", "m"}}})));
  ASSERT_TRUE(peer().script("POST", "/v1/notifications/n-1/ack", {{"delay_ms", 300}, {"status", 200}, {"body", "{}"}}));
  write_signed_in_settings(true);
  make_controller();
  start();
  settings_page().send({{"type", "ACK_NOTIFICATION"}, {"payload", {{"id", "n-1"}}}});
  ASSERT_TRUE(peer().wait_for_requests(1, "/v1/notifications/n-1/ack"));
  stop_controller();
  EXPECT_EQ(support::ThreadManager::instance().registered_count(), 0u);
  controller_.reset();  // nothing of the acknowledgement outlives the controller
}

}  // namespace
