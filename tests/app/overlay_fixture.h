#pragma once
// A started controller on the virtual desktop whose overlay page has loaded
// and said it is ready, so that everything sent to the overlay can be read
// where the page received it, and a person can move the mouse around it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_controller.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"
#include "os/window.h"
#include "tests/app/controller_fixture.h"

namespace ondrix::test {

class OverlayTest : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // Not the first run: the settings window stays closed.
    write_user_config(json::object());
  }

  void TearDown() override {
    if (controller_) {
      on_main_loop([&] { controller_->stop(); });
      controller_.reset();
    }
    drain();
    ControllerFixture::TearDown();
  }

  // The user's settings file, as the controller will load it at start.
  void write_user_config(json settings) {
    settings["settingsVersion"] = 7;
    write_text(user_file(), settings.dump());
  }

  // Runs the main queue until nothing is ready, the work that work posts
  // included (a page's message, the handler's push, its delivery).
  static void drain() { drain_main_queue(); }

  static bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return os::MainLoop::instance().run_until(done, timeout);
  }

  // Serves the main loop for `span`, for showing that something does not
  // happen within it.
  static void run_for(std::chrono::milliseconds span) {
    os::MainLoop::instance().run_until([] { return false; }, span);
  }

  // Builds and starts the controller. The overlay page then loads and
  // reports ready.
  void start() {
    controller_.emplace();
    bool ok = false;
    on_main_loop([&] { ok = controller_->start(); });
    ASSERT_TRUE(ok);
    auto& c = *controller_;
    ASSERT_TRUE(c.overlay_webview.is_created());
    ASSERT_TRUE(run_until([&] { return pages().get(c.overlay_webview.web_view())->pages_loaded == 1; }));
    ASSERT_TRUE(pages().post_message(c.overlay_webview.web_view(), {{"type", "OVERLAY_READY"}}));
    ASSERT_TRUE(run_until([&] { return c.overlay_webview.overlay_ready(); }));
    drain();
    mark();
  }

  zunt::mac::AppController& controller() { return *controller_; }
  static os::virtual_desktop::MousePointer& mouse() { return os::Desktop::instance().mouse(); }

  // Forgets what the overlay received so far.
  void mark() { first_delivery_ = pages().deliveries().size(); }

  // What the overlay page received since the last `mark`, oldest first;
  // only messages of `type` when one is given.
  std::vector<json> overlay_received(const std::string& type = "") const {
    std::vector<json> messages;
    const auto deliveries = pages().deliveries();
    for (std::size_t i = first_delivery_; i < deliveries.size(); ++i) {
      if (deliveries[i].web_view != controller_->overlay_webview.web_view()) continue;
      if (type.empty() || deliveries[i].message.value("type", "") == type) messages.push_back(deliveries[i].message);
    }
    return messages;
  }
  std::vector<json> payloads_of(const std::string& type) const {
    std::vector<json> payloads;
    for (const auto& message : overlay_received(type)) payloads.push_back(message["payload"]);
    return payloads;
  }

  // The mouse events made so far have reached the monitors, and the queue
  // they filled has been worked off.
  void settle() {
    ASSERT_TRUE(mouse().wait_until_delivered());
    drain();
  }

  os::Rect overlay_frame() const { return os::window::frame(controller_->overlay_webview.window()); }

  // The page declares its hit region, which also sizes the window.
  void declare_hit_region(int x, int y, int width, int height) {
    ASSERT_TRUE(pages().post_message(controller_->overlay_webview.web_view(),
                                     {{"type", "OVERLAY_HIT_REGION"},
                                      {"payload", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}}));
    drain();
  }

  std::optional<zunt::mac::AppController> controller_;
  std::size_t first_delivery_ = 0;
};

}  // namespace ondrix::test
