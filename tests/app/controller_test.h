#pragma once
// A test of the application's controller on the virtual desktop, in this
// process: a fresh HOME, the controller's surroundings (bundled defaults, no
// real accounts service), the user's settings file written before start,
// the controller started as the application delegate starts it, and its two
// pages, what they received and what they send, seen from the page's side.
//
// `start` leaves both pages loaded, the overlay page ready (the overlay
// holds its messages back until then) and the main queue drained, and marks
// that point: a page's `received` shows what came after it. `mark` moves the
// mark on. The controller stays reachable for what only its state shows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_controller.h"
#include "common/controller_environment.h"
#include "common/main_loop_steps.h"
#include "common/temp_home.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "os/window.h"
#include "tests/app/page.h"

namespace ondrix::test {

class ControllerTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override { desk().reset(); }
  void TearDown() override {
    if (controller_ && controller_->started) stop_controller();
    controller_.reset();
    settle();
    desk().reset();
  }

  static os::Desktop& desk() { return os::Desktop::instance(); }
  static os::virtual_desktop::KeyboardDevice& keyboard() { return desk().keyboard(); }
  static os::virtual_desktop::MousePointer& mouse() { return desk().mouse(); }
  static os::virtual_desktop::WebViewDevice& pages() { return desk().web_views(); }

  // The user's settings file as the controller loads it at start: `settings`
  // at the current settings version. Without one, a start is the first.
  void write_user_settings(json settings = json::object()) {
    settings["settingsVersion"] = 7;
    write_text(user_file(), settings.dump());
  }

  // A new controller, not started yet; the one before is stopped, if it
  // runs, and destroyed first.
  zunt::mac::AppController& make_controller() {
    if (controller_ && controller_->started) stop_controller();
    controller_.reset();
    return controller_.emplace();
  }
  zunt::mac::AppController& controller() { return *controller_; }

  // Starts the controller (made now when there is none) as the application
  // delegate does, inside a running main loop; start's answer.
  bool start_controller() {
    if (!controller_) make_controller();
    bool started = false;
    on_main_loop([&] { started = controller_->start(); });
    return started;
  }
  // Starts it and readies its pages (above).
  void start() {
    ASSERT_TRUE(start_controller());
    ready_pages();
  }
  // Stops it as the application delegate does at quit.
  void stop_controller() {
    on_main_loop([&] { controller_->stop(); });
  }

  // Opens the two views of a controller that is not started, as start
  // opens them, and readies their pages.
  void open_views() {
    if (!controller_) make_controller();
    auto& c = *controller_;
    zunt::mac::WebViewOptions options;
    options.title = "Ondrix";
    options.resizable = false;
    options.decorated = false;
    ASSERT_TRUE(c.settings_webview.create(options, [&c](const json& message) { c.on_message_from_settings(message); }));
    c.ensure_overlay_window();
    ASSERT_TRUE(c.overlay_webview.is_created());
    ready_pages();
  }

  Page settings_page() const { return Page(controller_->settings_webview, first_delivery_); }
  Page overlay_page() const { return Page(controller_->overlay_webview, first_delivery_); }
  // What a page received since the mark, without the feature events of the
  // speak presses made meanwhile (their overlay states and outcomes).
  static std::vector<std::string> replies_of(const Page& page) {
    std::vector<std::string> types;
    for (const std::string& type : page.types()) {
      if (type != "OVERLAY_STATE" && type != "ACTION_COMPLETE") types.push_back(type);
    }
    return types;
  }
  // The outcomes of speech requests ("ACTION_COMPLETE" of action "tts")
  // the overlay heard since the mark: one per speak press or button.
  std::size_t speech_outcomes() const {
    std::size_t count = 0;
    for (const json& payload : overlay_page().payloads("ACTION_COMPLETE")) count += payload.value("action", "") == "tts";
    return count;
  }
  // From now on, pages show only what they receive after this.
  void mark() { first_delivery_ = pages().delivery_count(); }

  // Runs `body` as a task of a running main loop, as the application
  // delegate's callbacks run.
  static void on_main_loop(const std::function<void()>& body) { ondrix::test::on_main_loop(body); }
  // The keys and mouse events made so far have been delivered, and the main
  // queue has run until nothing was ready, the work that work posted
  // included (a key's action, a page's message, the push it answers with).
  static void settle() {
    EXPECT_TRUE(keyboard().wait_until_delivered());
    EXPECT_TRUE(mouse().wait_until_delivered());
    drain_main_queue();
  }
  static bool run_until(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return run_main_until(done, timeout);
  }
  // Serves the main loop for `span`, for showing that something does not
  // happen within it.
  static void run_for(std::chrono::milliseconds span) { run_main_for(span); }

  // A view's window as the desktop shows it; one that is gone reads as an
  // empty record, not visible.
  static os::virtual_desktop::WindowRecord window_of(const zunt::mac::WebViewHost& view) {
    return desk().windows().get(view.window()).value_or(os::virtual_desktop::WindowRecord{});
  }
  os::Rect overlay_frame() const { return os::window::frame(controller_->overlay_webview.window()); }
  // The overlay page asks for the size of what it shows; the window takes
  // it at its anchor.
  void resize_overlay(int width, int height) {
    overlay_page().send({{"type", "OVERLAY_RESIZE"}, {"payload", {{"width", width}, {"height", height}}}});
  }

  // Where the controller keeps the user's files. Not created here.
  std::filesystem::path zunt_folder() const { return home_.path() / "Library/Application Support/Zunt"; }
  std::filesystem::path user_file() const { return zunt_folder() / "user_config.json"; }
  std::filesystem::path notes_file() const { return zunt_folder() / "notes.json"; }

  TempHome home_;
  ControllerEnvironment environment_;
  std::optional<zunt::mac::AppController> controller_;
  // The mark: the number of the first delivery that pages show.
  std::size_t first_delivery_ = 0;

 private:
  // Both pages loaded, the overlay page ready, the main queue drained; then
  // the mark.
  void ready_pages() {
    auto& c = *controller_;
    ASSERT_TRUE(run_until([&] { return settings_page().loaded(); }));
    if (c.overlay_webview.is_created()) {
      ASSERT_TRUE(run_until([&] { return overlay_page().loaded(); }));
      const std::size_t before = pages().delivery_count();
      ASSERT_TRUE(overlay_page().post({{"type", "OVERLAY_READY"}}));
      ASSERT_TRUE(run_until([&] { return c.overlay_webview.overlay_ready(); }));
      // A started controller's probe of the front application answers the
      // ready page after its pending notice.
      if (c.started) {
        ASSERT_TRUE(run_until([&] {
          for (const json& payload : Page(c.overlay_webview, before).payloads("OVERLAY_EDITABILITY")) {
            if (payload.value("pending", true) == false) return true;
          }
          return false;
        }));
      }
    }
    settle();
    mark();
  }
};

}  // namespace ondrix::test
