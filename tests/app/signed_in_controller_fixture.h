#pragma once
// A controller started on the virtual desktop for a signed-in user, talking
// to the accounts stand-in (one per test suite, reset before each test) for
// its session, usage, notifications, event socket and health path, with
// the pages of both web views ready to be read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "common/accounts_peer.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "os/semaphore.h"
#include "tests/app/controller_fixture.h"

namespace ondrix::test {

class SignedInControllerTest : public ControllerFixture {
 protected:
  static void SetUpTestSuite() { peer_ = std::make_unique<AccountsPeer>(); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    ControllerFixture::SetUp();
    ASSERT_TRUE(peer_->ok()) << peer_->process().ready().dump();
    ASSERT_TRUE(peer_->reset());
    ::setenv("ACCOUNTS_SERVICE_URL", peer_->base_url().c_str(), 1);
    ::setenv("STT_SERVICE_URL", peer_->base_url().c_str(), 1);
  }

  void TearDown() override {
    if (controller_) {
      on_main_loop([&] { controller_->stop(); });
      controller_.reset();
    }
    drain_main_queue();
    ::unsetenv("STT_SERVICE_URL");
    ControllerFixture::TearDown();
  }

  // The user's settings file: signed in, onboarding as given, plus `extra`.
  void write_user_config(bool onboarded, const json& extra = json::object()) {
    json config = {{"settingsVersion", 7},
                   {"auth", {{"sessionId", "session-1"}}},
                   {"license", {{"deviceId", "device-1"}}},
                   {"onboarding", {{"completed", onboarded}}}};
    config.merge_patch(extra);
    write_text(user_file(), config.dump());
  }

  // Builds the controller; `timings` may shorten its periods before start.
  zunt::mac::AppController& make_controller() {
    controller_.emplace();
    // No poll unless a test asks for one.
    controller_->timings.poll_period_ticks = 1 << 30;
    return *controller_;
  }

  // Starts it as the delegate does, then makes the overlay page (when there
  // is one) ready so that both pages receive what is pushed.
  void start_controller() {
    auto& c = *controller_;
    on_main_loop([&] { ASSERT_TRUE(c.start()); });
    if (!c.overlay_webview.is_created()) return;  // the overlay is switched off
    ASSERT_TRUE(os::Desktop::instance().web_views().post_message(c.overlay_webview.web_view(),
                                                                 {{"type", "OVERLAY_READY"}}));
    ASSERT_TRUE(os::MainLoop::instance().run_until([&] { return c.overlay_webview.overlay_ready(); },
                                                   std::chrono::seconds(5)));
  }

  void stop_controller() {
    on_main_loop([&] { controller_->stop(); });
  }

  // Waits until the platform's callbacks queued so far (permission answers,
  // delivery completions) have run.
  static bool flush_platform_queue() {
    auto done = std::make_shared<os::Semaphore>();
    os::Desktop::instance().platform_queue().async([done] { done->signal(); });
    return done->wait_for(std::chrono::seconds(5));
  }

  // Every message of `type` the view's page received, oldest first.
  static std::vector<json> received(const zunt::mac::WebViewHost& view, const std::string& type) {
    std::vector<json> messages;
    for (const auto& delivery : os::Desktop::instance().web_views().deliveries()) {
      if (delivery.web_view == view.web_view() && delivery.message.value("type", "") == type) {
        messages.push_back(delivery.message);
      }
    }
    return messages;
  }

  // Runs the main loop until both pages received `count` messages of `type`.
  bool wait_for_both(const std::string& type, std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto& c = *controller_;
    return os::MainLoop::instance().run_until(
        [&] { return received(c.settings_webview, type).size() >= count && received(c.overlay_webview, type).size() >= count; },
        timeout);
  }

  // The account socket is up, so that events pushed now reach the controller.
  bool wait_for_socket() {
    return peer_->wait_for_sockets(1) &&
           os::MainLoop::instance().run_until([&] { return controller_->entitlements_client.is_realtime_connected(); },
                                              std::chrono::seconds(10));
  }

  static std::vector<os::virtual_desktop::DeliveredNotification> desktop_notifications() {
    return os::Desktop::instance().notifications().delivered();
  }

  AccountsPeer& peer() { return *peer_; }
  zunt::mac::AppController& controller() { return *controller_; }

  std::optional<zunt::mac::AppController> controller_;

 private:
  static inline std::unique_ptr<AccountsPeer> peer_;
};

}  // namespace ondrix::test
