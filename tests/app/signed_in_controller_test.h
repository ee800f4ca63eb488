#pragma once
// A controller test for a signed-in user: the accounts stand-in (one per
// test suite, reset before each test) serves the session, usage,
// notifications, event socket and health path.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/accounts_peer.h"
#include "os/semaphore.h"
#include "tests/app/controller_test.h"

namespace ondrix::test {

class SignedInControllerTest : public ControllerTest {
 protected:
  static void SetUpTestSuite() { peer_ = std::make_unique<AccountsPeer>(); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_TRUE(peer_->ok()) << peer_->process().ready().dump();
    ASSERT_TRUE(peer_->reset());
    ::setenv("ACCOUNTS_SERVICE_URL", peer_->base_url().c_str(), 1);
    ::setenv("STT_SERVICE_URL", peer_->base_url().c_str(), 1);
  }
  void TearDown() override {
    ControllerTest::TearDown();
    ::unsetenv("STT_SERVICE_URL");
  }

  // The user's settings file: signed in, onboarding as given, plus `extra`.
  void write_signed_in_settings(bool onboarded, const json& extra = json::object()) {
    json settings = {{"auth", {{"sessionId", "session-1"}}},
                     {"license", {{"deviceId", "device-1"}}},
                     {"onboarding", {{"completed", onboarded}}}};
    settings.merge_patch(extra);
    write_user_settings(settings);
  }

  // A new controller that ticks and polls for notifications only when a
  // test asks it to (the start-up waits serve the main loop, where its own
  // tick would otherwise land between a test's ticks); its timings may be
  // changed further before start.
  zunt::mac::AppController& make_controller() {
    auto& c = ControllerTest::make_controller();
    c.timings.poll_period_ticks = 1 << 30;
    c.timings.tick_interval = std::chrono::hours(1);
    return c;
  }

  // Signed in, onboarding as given, `extra` settings: started, pages ready,
  // the start-up account work done; what the pages receive is read from
  // here on.
  zunt::mac::AppController& start_signed_in(bool onboarded = true, const json& extra = json::object()) {
    write_signed_in_settings(onboarded, extra);
    auto& c = make_controller();
    start();
    EXPECT_TRUE(wait_for_startup_account_work());
    mark();
    return c;
  }

  // The session refresh that start runs on a worker has brought a token,
  // the account socket (which opens after it) is connected, and the usage
  // and notification fetches that follow the refresh have been answered.
  // With the refresh failing, only that the stand-in answered it.
  bool wait_for_startup_account_work() {
    if (!refresh_succeeds_) {
      return peer_->wait_for_requests(1, "/v1/auth/session/refresh");
    }
    if (!wait_for_socket()) return false;
    if (!peer_->wait_for_requests(1, "/v1/usage") || !peer_->wait_for_requests(1, "/v1/notifications")) return false;
    settle();
    return true;
  }

  // For tests whose stand-in refuses the session refresh.
  void expect_refresh_to_fail() { refresh_succeeds_ = false; }

  // Waits until the platform's callbacks queued so far (permission answers,
  // delivery completions) have run.
  static bool flush_platform_queue() {
    auto done = std::make_shared<os::Semaphore>();
    desk().platform_queue().async([done] { done->signal(); });
    return done->wait_for(std::chrono::seconds(5));
  }

  // Runs the main loop until both pages received `count` messages of `type`.
  bool wait_for_both(const std::string& type, std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return run_until(
        [&] { return settings_page().received(type).size() >= count && overlay_page().received(type).size() >= count; },
        timeout);
  }

  // The account socket is up, so that events pushed now reach the
  // controller. It is started from the main queue once the start-up session
  // refresh has finished, and connects on its own worker: the main queue is
  // served between bounded waits for the stand-in to see the connection.
  bool wait_for_socket() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!peer_->wait_for_sockets(1, std::chrono::milliseconds(50))) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      settle();
    }
    auto& client = controller_->entitlements_client;
    return run_until([&] { return client.is_realtime_connected(); }, std::chrono::seconds(10));
  }

  static std::vector<os::virtual_desktop::DeliveredNotification> desktop_notifications() {
    return desk().notifications().delivered();
  }

  AccountsPeer& peer() { return *peer_; }

 private:
  bool refresh_succeeds_ = true;
  static inline std::unique_ptr<AccountsPeer> peer_;
};

}  // namespace ondrix::test
