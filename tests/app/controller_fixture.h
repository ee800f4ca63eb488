#pragma once
// A controller test on the virtual desktop: a fresh HOME (from the test
// main), the bundled defaults found through the repository as a bare
// executable finds them, the accounts service pointed at a port that
// refuses, and helpers to run work as the main loop's delegate would and to
// talk to the controller as its settings page does.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_controller.h"
#include "common/refused_port.h"
#include "common/temp_home.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace ondrix::test {

class ControllerFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(ONDRIX_SOURCE_DIR);
    ::setenv("ACCOUNTS_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(refused_.port())).c_str(), 1);
    ::unsetenv("SETTINGS_DEMO");
    os::Desktop::instance().reset();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir_);
    ::unsetenv("ACCOUNTS_SERVICE_URL");
    os::Desktop::instance().reset();
  }

  // Runs `body` as a task of a running main loop, then stops the loop.
  static void on_main_loop(const std::function<void()>& body) {
    auto& loop = os::MainLoop::instance();
    loop.post([&] {
      body();
      loop.stop();
    });
    loop.run();
  }

  // Runs the main queue until nothing is ready to run, so posted pushes and
  // the work they post in turn reach the web views.
  static void drain_main_queue() {
    using namespace std::chrono_literals;
    auto& loop = os::MainLoop::instance();
    loop.post([] {});
    loop.run_until([&] { return !loop.has_ready_work(); }, 5s);
  }

  static os::virtual_desktop::WebViewDevice& pages() { return os::Desktop::instance().web_views(); }

  // Only a loaded page can talk and hear.
  static void wait_for_page(const zunt::mac::WebViewHost& host) {
    using namespace std::chrono_literals;
    const auto view = host.web_view();
    os::MainLoop::instance().run_until(
        [&] {
          auto page = pages().get(view);
          return page && page->pages_loaded > 0;
        },
        5s);
  }

  // What `host`'s page received from delivery number `first` on.
  static std::vector<json> received_since(const zunt::mac::WebViewHost& host, size_t first) {
    std::vector<json> received;
    const auto deliveries = pages().deliveries();
    for (size_t i = first; i < deliveries.size(); ++i) {
      if (deliveries[i].web_view == host.web_view()) received.push_back(deliveries[i].message);
    }
    return received;
  }

  // `host`'s page sends `message`; returns what that page received in
  // answer (everything delivered to it afterwards).
  static std::vector<json> page_sends(const zunt::mac::WebViewHost& host, const json& message) {
    wait_for_page(host);
    drain_main_queue();  // what was pushed earlier is no answer
    const size_t before = pages().deliveries().size();
    EXPECT_TRUE(pages().post_message(host.web_view(), message));
    drain_main_queue();
    return received_since(host, before);
  }

  static std::vector<json> settings_page_sends(zunt::mac::AppController& controller, const json& message) {
    return page_sends(controller.settings_webview, message);
  }

  static std::vector<std::string> types_of(const std::vector<json>& messages) {
    std::vector<std::string> types;
    for (const auto& message : messages) types.push_back(message.value("type", ""));
    return types;
  }

  std::filesystem::path zunt_folder() const { return home_.path() / "Library/Application Support/Zunt"; }
  std::filesystem::path user_file() const { return zunt_folder() / "user_config.json"; }
  std::filesystem::path notes_file() const { return zunt_folder() / "notes.json"; }

  TempHome home_;
  RefusedPort refused_;
  std::filesystem::path previous_dir_;
};

}  // namespace ondrix::test
