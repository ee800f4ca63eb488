// The desktop control socket serving several clients at once while the
// main loop runs, and stopping while requests still wait.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/main_loop_steps.h"
#include "common/temp_home.h"
#include "desktop_control_client.h"
#include "os/audio_engine.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "os/virtual/desktop_control_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::ControlClient;
using os::virtual_desktop::DesktopControlServer;

// Milliseconds on steady_clock, the clock the answer's at_ms is checked against.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each test gets a fresh Desktop and a server on desktop.sock in its own temporary folder;
// TearDown stops the server before resetting the desktop.
class DesktopControlConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    desk().reset();
    ASSERT_TRUE(server_.start(folder_.path() / "desktop.sock", nullptr));
  }
  void TearDown() override {
    server_.stop();
    desk().reset();
  }
  static os::Desktop& desk() { return os::Desktop::instance(); }
  std::filesystem::path socket() const { return folder_.path() / "desktop.sock"; }

  // One request line out, one answer line back; a failed send or no answer within the client's 30
  // s gives null json.
  json ask(ControlClient& client, const json& request) {
    if (!client.send(request.dump() + "\n")) return json();
    const auto line = client.read_line();
    return line ? json::parse(*line) : json();
  }

  ondrix::test::TempDir folder_;
  DesktopControlServer server_;
};

TEST_F(DesktopControlConcurrency, AWaiterSeesTheTextAnotherClientPastesWithTheKeyboard) {
  auto editor = desk().applications().launch({.name = "TextEdit"});
  desk().applications().bring_to_front(editor);
  // The caret after the 11 characters of "Dear team, " makes the paste append at the end.
  editor.focus_text_field("Dear team, ", {11, 0});
  desk().pasteboard().copy_text("the build is green");

  std::atomic<int> finished{0};
  json waited;
  json tapped;
  const double before_ms = now_ms();
  std::thread waiter([&] {
    ControlClient client(socket());
    waited = ask(client, {{"command", "wait"},
                          {"condition", "field-text"},
                          {"equals", "Dear team, the build is green"},
                          {"timeout_ms", 30000}});
    ++finished;
    // An empty task wakes the main loop so run_until checks finished again at once.
    os::MainLoop::instance().post([] {});
  });
  std::thread typist([&] {
    ControlClient client(socket());
    tapped = ask(client, {{"command", "key"}, {"action", "tap"}, {"keys", "LCmd+V"}});
    ++finished;
    os::MainLoop::instance().post([] {});
  });
  // The key's delivery needs the main loop, as in the running program.
  const bool done = ondrix::test::run_main_until([&] { return finished == 2; }, 60s);
  waiter.join();
  typist.join();
  // Both threads are joined before the assert, which would return from the test while threads
  // still used its locals.
  ASSERT_TRUE(done);
  EXPECT_EQ(tapped, json({{"ok", true}, {"delivered", true}}));
  EXPECT_EQ(waited["text"], "Dear team, the build is green");
  // When the waiter saw it, on the clock every process of the machine shares.
  ASSERT_TRUE(waited["at_ms"].is_number()) << waited;
  EXPECT_GE(waited["at_ms"].get<double>(), before_ms);
  EXPECT_LE(waited["at_ms"].get<double>(), now_ms());
}

// The tone is queued before any input exists; only once an engine with an input tap runs is it
// read, and then the wait reports it finished.
TEST_F(DesktopControlConcurrency, AToneFinishesForAnInputThatListens) {
  ControlClient client(socket());
  ASSERT_EQ(ask(client, {{"command", "mic-play"}, {"source", "tone"}, {"frequency_hz", 440}, {"duration_ms", 50}})["ok"],
            true);
  os::AudioEngine engine;
  engine.install_input_tap(0, 1024, engine.input_format(0), [](const os::AudioBuffer&) {});
  engine.prepare();
  ASSERT_TRUE(engine.start());
  EXPECT_EQ(ask(client, {{"command", "wait"}, {"condition", "mic-finished"}, {"timeout_ms", 30000}})["ok"], true);
  engine.remove_input_tap(0);
  engine.stop();
}

TEST_F(DesktopControlConcurrency, StoppingEndsWaitingRequestsAndIdleConnections) {
  desk().applications().bring_to_front(desk().applications().launch({.name = "TextEdit"}));
  ControlClient idle(socket());
  ASSERT_TRUE(idle.connected());
  std::vector<std::thread> waiters;
  // Three waiters each wait 600000 ms for text that never comes; only the server stopping lets the
  // joins below return.
  std::vector<json> answers(3);
  for (auto& answer : answers) {
    waiters.emplace_back([&] {
      ControlClient client(socket());
      answer = ask(client, {{"command", "wait"},
                            {"condition", "field-text"},
                            {"equals", "never"},
                            {"timeout_ms", 600000}});
    });
  }
  // The server is live; the waiters' requests may or may not have arrived
  // when it stops, and each must end either way.
  ControlClient probe(socket());
  // An answered probe shows the server is accepting before it is stopped.
  ASSERT_EQ(ask(probe, {{"command", "pasteboard"}})["ok"], true);
  server_.stop();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_TRUE(idle.closed_by_server());
  for (const auto& answer : answers) {
    // Either it was waiting and gave up, or it arrived after the stop.
    if (!answer.is_null()) {
      EXPECT_EQ(answer["error"], "the program is quitting");
    }
  }
}

TEST_F(DesktopControlConcurrency, SilentConnectionsAreClosedWhileABusyOneIsServed) {
  // A second server on its own socket, closing connections that send no whole line within 2 s.
  DesktopControlServer server(std::chrono::seconds(2));
  const auto socket = folder_.path() / "idle.sock";
  ASSERT_TRUE(server.start(socket, nullptr));
  std::vector<std::unique_ptr<ControlClient>> silent;
  // kMostConnections - 1 silent connections leave exactly one place for the busy client.
  for (std::size_t i = 0; i + 1 < DesktopControlServer::kMostConnections; ++i) {
    silent.push_back(std::make_unique<ControlClient>(socket));
  }
  std::atomic<int> answered{0};
  std::thread busy([&] {
    ControlClient client(socket);
    for (int i = 0; i < 50; ++i) {
      if (ask(client, {{"command", "pasteboard"}})["ok"] == true) ++answered;
    }
  });
  for (auto& client : silent) {
    // Each silent one is told why, then closed, while all 50 of the busy client's requests are
    // answered.
    EXPECT_THAT(client->read_line().value_or(""), testing::HasSubstr("no whole request line within 2000 ms"));
    EXPECT_TRUE(client->closed_by_server());
  }
  busy.join();
  EXPECT_EQ(answered, 50);
  server.stop();
}

}  // namespace
