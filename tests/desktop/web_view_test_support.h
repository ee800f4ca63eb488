#pragma once
// What the web-view tests share: a fresh virtual desktop, an interface
// folder found the way a bare executable finds it (below the working
// directory), and waiting on the main loop for the page.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/main_loop_steps.h"
#include "common/temp_home.h"
#include "desktop/web_view_host.h"
#include "os/virtual/desktop.h"

namespace ondrix::test {

// Runs the test in a working directory whose interface folder holds a page
// with one script and one stylesheet.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::Desktop::instance().reset();
    previous_cwd_ = std::filesystem::current_path();
    ui_ = cwd_.path() / "_shared/frontend/native/resources/ui";
    write_text(ui_ / "index.html",
               "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"style.css\"></head>"
               "<body><script src=\"app.js\"></script></body></html>");
    write_text(ui_ / "app.js", "console.log('hello');");
    write_text(ui_ / "style.css", "body{}");
    std::filesystem::current_path(cwd_.path());
  }

  void TearDown() override {
    std::filesystem::current_path(previous_cwd_);
    os::Desktop::instance().reset();
  }

  static os::virtual_desktop::WebViewDevice& pages() { return os::Desktop::instance().web_views(); }

  // Creates the host and waits until its page has loaded.
  static void create_loaded(zunt::mac::WebViewHost& host, const zunt::mac::WebViewOptions& options,
                            zunt::mac::WebViewHost::MessageCallback on_message = {}) {
    ASSERT_TRUE(host.create(options, std::move(on_message)));
    ASSERT_TRUE(run_main_until([&] { return pages().get(host.web_view())->pages_loaded > 0; }));
  }

  static std::vector<nlohmann::json> received(const zunt::mac::WebViewHost& host) {
    auto record = pages().get(host.web_view());
    return record ? record->received_messages : std::vector<nlohmann::json>{};
  }

  static zunt::mac::WebViewOptions overlay_options(int width = 400, int height = 120) {
    zunt::mac::WebViewOptions options;
    options.width = width;
    options.height = height;
    options.transparent = true;
    options.always_on_top = true;
    options.overlay = true;
    options.resizable = false;
    options.decorated = false;
    return options;
  }

  TempDir cwd_;
  std::filesystem::path ui_;
  std::filesystem::path previous_cwd_;
};

}  // namespace ondrix::test
