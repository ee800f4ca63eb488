#pragma once
// The speak feature against the backend and synthesis stand-ins, playing on
// the virtual desktop's sound output at real-time pace: its events as the
// views would receive them, and the usage reports the backend heard.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/selection_service.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "os/virtual/desktop.h"
#include "tests/features/tts_backend_fixture.h"

namespace ondrix::test {

class SpeakFeatureTest : public SynthesisTest {
 protected:
  void SetUp() override {
    SynthesisTest::SetUp();
    os::Desktop::instance().reset();
    make_feature();
  }
  void TearDown() override {
    feature_.reset();
    SynthesisTest::TearDown();
    os::Desktop::instance().reset();
  }

  // A fresh feature over the current services, its events recorded.
  void make_feature() {
    feature_.reset();
    feature_ = std::make_unique<zunt::mac::TextToSpeechFeature>(settings(), account(), http(), selection_);
    feature_->set_message_callback([this](const json& message) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(message);
      }
      changed_.notify_all();
    });
  }
  zunt::mac::TextToSpeechFeature& feature() { return *feature_; }

  // "OVERLAY_STATE:<state>", "OVERLAY_TTS_ACTIVE:<active>", "ACTION_COMPLETE".
  std::vector<std::string> event_names() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return names_of(events_);
  }
  static std::vector<std::string> names_of(const std::vector<json>& events) {
    std::vector<std::string> names;
    for (const json& event : events) {
      const std::string type = event["type"];
      if (type == "OVERLAY_STATE") {
        names.push_back(type + ":" + event["payload"]["state"].get<std::string>());
      } else if (type == "OVERLAY_TTS_ACTIVE") {
        names.push_back(type + ":" + (event["payload"]["active"].get<bool>() ? "true" : "false"));
      } else {
        names.push_back(type);
      }
    }
    return names;
  }
  // The payloads of every "ACTION_COMPLETE" so far.
  std::vector<json> outcomes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<json> found;
    for (const json& event : events_) {
      if (event["type"] == "ACTION_COMPLETE") found.push_back(event["payload"]);
    }
    return found;
  }
  bool wait_for_event(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& n : names_of(events_)) {
        if (n == name) return true;
      }
      return false;
    });
  }
  bool wait_for_outcomes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t found = 0;
      for (const json& event : events_) found += event["type"] == "ACTION_COMPLETE";
      return found >= count;
    });
  }
  void forget_events() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

  // The statuses of the usage reports the backend heard, once every report
  // thread has ended.
  std::vector<std::string> report_statuses() {
    support::ThreadManager::instance().join_all();
    std::vector<std::string> statuses;
    for (const json& request : backend().requests("/v1/tts/complete")) {
      statuses.push_back(json::parse(request["body"].get<std::string>())["status"]);
    }
    return statuses;
  }

  // A synthesis answer of 10 ms of silence, whatever the text: speech that
  // ends at once.
  static json short_speech() { return {{"chunks", json::array({{{"data_base64", std::string(640, 'A')}}})}}; }

  zunt::mac::SelectionService selection_;
  std::unique_ptr<zunt::mac::TextToSpeechFeature> feature_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<json> events_;
};

}  // namespace ondrix::test
