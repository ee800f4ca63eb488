#pragma once
// Smart commands run on the virtual desktop's selection against the backend
// stand-in: an application in front showing a selection, the feature's
// events as the views would receive them, the usage reports the stand-in
// heard. Runs go on a worker thread while the test serves the main loop,
// as the paste and the undo keystroke need it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/main_loop_steps.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "support/thread_manager.h"
#include "tests/features/command_fixture.h"

namespace ondrix::test {

class CommandExecuteTest : public CommandRunTest {
 protected:
  using json = nlohmann::json;
  using RunningApp = os::virtual_desktop::RunningApp;

  void SetUp() override {
    desk().reset();
    CommandRunTest::SetUp();
    feature_.set_message_callback([this](const json& message) {
      std::lock_guard<std::mutex> guard(events_mutex_);
      events_.push_back(message);
    });
  }
  // The usage reports run on registered threads that use the fixture's
  // clients: they end before the clients do.
  void TearDown() override {
    support::ThreadManager::instance().join_all();
    desk().reset();
  }

  static os::Desktop& desk() { return os::Desktop::instance(); }

  // An application in front whose focused text field shows `text` with all
  // of it selected.
  static RunningApp editor_showing(const std::string& text, const std::string& bundle_id = "com.apple.TextEdit",
                                   const std::string& name = "TextEdit") {
    auto app = desk().applications().launch({.name = name, .bundle_id = bundle_id});
    desk().applications().bring_to_front(app);
    app.focus_text_field(text, {0, text.size()});
    return app;
  }

  // Runs `work` on a worker thread, serving the main loop until it ends.
  static void on_worker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
      os::MainLoop::instance().post([] {});  // wakes the loop to look again
    });
    EXPECT_TRUE(run_main_until([&] { return done.load(); }, std::chrono::seconds(20)));
    worker.join();
  }
  void execute(const std::string& name) {
    on_worker([&] { feature_.execute_command(name); });
  }
  // The undo from the overlay's button, on the main thread.
  void undo() {
    on_main_loop([&] { feature_.undo_last(); });
  }

  std::vector<json> events() {
    std::lock_guard<std::mutex> guard(events_mutex_);
    return events_;
  }
  std::vector<json> payloads(const std::string& type) {
    std::vector<json> found;
    for (const json& event : events()) {
      if (event["type"] == type) found.push_back(event["payload"]);
    }
    return found;
  }
  // "OVERLAY_STATE:<state>" or the type, for each event in order.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const json& event : events()) {
      const std::string type = event["type"];
      names.push_back(type == "OVERLAY_STATE" ? type + ":" + event["payload"]["state"].get<std::string>() : type);
    }
    return names;
  }
  void forget_events() {
    std::lock_guard<std::mutex> guard(events_mutex_);
    events_.clear();
  }

  // The bodies of the usage reports, once `count` have arrived.
  std::vector<json> usage_reports(std::size_t count) {
    EXPECT_TRUE(backend_.wait_for_requests(count, AccountsPeer::kCommandCompletePath));
    std::vector<json> bodies;
    for (const json& request : backend_.requests(AccountsPeer::kCommandCompletePath)) {
      bodies.push_back(json::parse(request["body"].get<std::string>()));
    }
    return bodies;
  }

 private:
  std::mutex events_mutex_;
  std::vector<json> events_;
};

}  // namespace ondrix::test
