#pragma once
// The voice-chosen command on the virtual desktop against the backend
// stand-in: an editor showing a selection, the virtual microphone playing
// what the user says (free-running, so that a clip takes no longer than
// the machine needs to hear it), the stand-in recognising it over the
// phrases the test expects, and the feature's own events beside the
// command run's.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/main_loop_steps.h"
#include "common/spoken_phrase.h"
#include "features/commands/select_command_feature.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "os/virtual/microphone_source.h"
#include "tests/features/command_execute_fixture.h"

namespace ondrix::test {

class SelectCommandTest : public CommandExecuteTest {
 protected:
  using MicrophoneSource = os::virtual_desktop::MicrophoneSource;
  using MicrophoneDevice = os::virtual_desktop::MicrophoneDevice;

  void SetUp() override {
    CommandExecuteTest::SetUp();
    settings_.set("backend.url", backend_.base_url());
    microphone().set_pace(MicrophoneDevice::Pace::free_running);
    select_.set_message_callback([this](const nlohmann::json& message) {
      {
        std::lock_guard<std::mutex> guard(select_mutex_);
        select_events_.push_back(message);
      }
      os::MainLoop::instance().post([] {});  // wakes a test serving the loop to look again
    });
  }

  static MicrophoneDevice& microphone() { return desk().microphone(); }

  // What the recogniser may hear.
  void expect_phrases(const std::vector<std::string>& phrases) {
    ASSERT_TRUE(backend_.set_transcribe_phrases(phrases));
  }
  // The microphone hears `phrase`, then `quiet` of silence.
  MicrophoneSource spoken(const std::string& phrase,
                          std::chrono::milliseconds quiet = std::chrono::milliseconds(1600)) {
    const auto path = dir_.path() / ("spoken-" + std::to_string(++clips_) + ".wav");
    std::string error;
    EXPECT_TRUE(write_spoken_wav(phrase, path, &error)) << error;
    auto clip = MicrophoneSource::wav_file(path);
    EXPECT_TRUE(clip.has_value());
    return MicrophoneSource::sequence({clip.value_or(MicrophoneSource()), MicrophoneSource::silence(quiet)});
  }

  // The hotkey, as the application calls it: on the main thread.
  void press() {
    on_main_loop([&] { select_.start(); });
  }
  // Serves the main loop (the command's paste needs it) until some run has
  // reported its outcome: the command's, or the select command's own
  // failure.
  bool wait_for_outcome(std::size_t count = 1) {
    return run_main_until([&] { return outcomes().size() >= count; }, std::chrono::seconds(30));
  }
  // Every "ACTION_COMPLETE" payload, the command runs' and the select
  // command's, in arrival order within each.
  std::vector<nlohmann::json> outcomes() {
    std::vector<nlohmann::json> found = payloads("ACTION_COMPLETE");
    for (const nlohmann::json& payload : select_payloads("ACTION_COMPLETE")) found.push_back(payload);
    return found;
  }
  std::vector<nlohmann::json> select_payloads(const std::string& type) {
    std::lock_guard<std::mutex> guard(select_mutex_);
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& event : select_events_) {
      if (event["type"] == type) found.push_back(event["payload"]);
    }
    return found;
  }
  std::vector<std::string> select_states() {
    std::vector<std::string> states;
    for (const nlohmann::json& payload : select_payloads("OVERLAY_STATE")) states.push_back(payload["state"]);
    return states;
  }
  void forget_select_events() {
    std::lock_guard<std::mutex> guard(select_mutex_);
    select_events_.clear();
  }

  zunt::mac::SelectCommandFeature select_{settings_, entitlements_, http_, selection_, feature_};

 private:
  std::mutex select_mutex_;
  std::vector<nlohmann::json> select_events_;
  int clips_ = 0;
};

}  // namespace ondrix::test
