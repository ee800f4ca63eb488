#pragma once
// A controller whose two web views are open on the virtual desktop, with the
// bundled interface pages loaded and the overlay page ready, so that every
// push can be read where the pages received it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace ondrix::test {

class WebViewPushesTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    ::unsetenv("ZUNT_TTS_URL");
    controller_.emplace();
  }

  void TearDown() override {
    controller_.reset();
    drain();
    ::unsetenv("ZUNT_TTS_URL");
    ControllerFixture::TearDown();
  }

  zunt::mac::AppController& controller() { return *controller_; }

  // Opens both views as start does and waits until both pages can hear.
  void open_views() {
    auto& c = controller();
    zunt::mac::WebViewOptions options;
    options.title = "Ondrix";
    options.resizable = false;
    options.decorated = false;
    ASSERT_TRUE(c.settings_webview.create(options, [&c](const json& message) { c.on_message_from_settings(message); }));
    c.ensure_overlay_window();
    ASSERT_TRUE(c.overlay_webview.is_created());
    ASSERT_TRUE(os::MainLoop::instance().run_until(
        [&] {
          auto settings = pages().get(c.settings_webview.web_view());
          auto overlay = pages().get(c.overlay_webview.web_view());
          return settings->pages_loaded == 1 && overlay->pages_loaded == 1;
        },
        std::chrono::seconds(5)));
    ASSERT_TRUE(pages().post_message(c.overlay_webview.web_view(), {{"type", "OVERLAY_READY"}}));
    ASSERT_TRUE(os::MainLoop::instance().run_until([&] { return c.overlay_webview.overlay_ready(); },
                                                   std::chrono::seconds(5)));
    drain();
    first_delivery_ = pages().deliveries().size();
  }

  static void drain() { drain_main_queue(); }

  // What the view's page received since `open_views`, oldest first.
  std::vector<json> received_by(const zunt::mac::WebViewHost& view) const {
    std::vector<json> messages;
    const auto deliveries = pages().deliveries();
    for (std::size_t i = first_delivery_; i < deliveries.size(); ++i) {
      if (deliveries[i].web_view == view.web_view()) messages.push_back(deliveries[i].message);
    }
    return messages;
  }

  std::vector<json> settings_received() const { return received_by(controller_->settings_webview); }
  std::vector<json> overlay_received() const { return received_by(controller_->overlay_webview); }

  std::optional<zunt::mac::AppController> controller_;
  std::size_t first_delivery_ = 0;
};

}  // namespace ondrix::test
