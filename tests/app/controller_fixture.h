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
#include "os/desktop.h"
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

  // Lets posted pushes reach the web views.
  static void drain_main_queue() {
    using namespace std::chrono_literals;
    bool drained = false;
    os::MainLoop::instance().post([&] { drained = true; });
    os::MainLoop::instance().run_until([&] { return drained; }, 5s);
  }

  // The settings page sends `message`; returns what the page received in
  // answer (everything delivered after it).
  static std::vector<json> settings_page_sends(zunt::mac::AppController& controller, const json& message) {
    drain_main_queue();  // what was pushed earlier is no answer
    const size_t before = controller.settings_webview.delivered_messages().size();
    controller.settings_webview.receive_from_page(message);
    drain_main_queue();
    const auto all = controller.settings_webview.delivered_messages();
    return std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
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
