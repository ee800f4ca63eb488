#pragma once
// A dictation feature over real services on the virtual desktop: the
// bundled defaults with the test's settings on top, a signed-in account
// token in the keychain, the backend at an address the test chooses (one
// that refuses, or one that accepts and never answers, so that a start
// waits for its speech token), recordings in a temporary folder of the
// test, and every message the feature sends, as the application receives
// them. A dictation that yields no text leaves its recording in that
// folder; one with text is reported to the backend with its recording.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/controller_environment.h"
#include "common/temp_home.h"
#include "common/test_jwt.h"
#include "desktop/selection_service.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "features/shared/wav_file.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"
#include "support/thread_manager.h"

namespace ondrix::test {

// Every message of one feature, in the order sent, with waits on them.
class FeatureMessages {
 public:
  using json = nlohmann::json;

  void record(const json& message) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      messages_.push_back(message);
    }
    changed_.notify_all();
  }
  std::vector<json> all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }
  // The payloads of the messages of `type`, in order.
  // Read in place: a test may look many times over thousands of messages.
  std::vector<json> payloads(const std::string& type) const {
    std::vector<json> found;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& m : messages_) {
      if (m.value("type", "") == type) found.push_back(m["payload"]);
    }
    return found;
  }
  // The "state" of each RECORDING_STATE message.
  std::vector<std::string> recording_states() const {
    std::vector<std::string> states;
    for (const auto& p : payloads("RECORDING_STATE")) states.push_back(p.value("state", ""));
    return states;
  }
  bool wait_for(const std::function<bool(const std::vector<json>&)>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(messages_); });
  }
  // Until the last RECORDING_STATE is `state`.
  bool wait_for_state(const std::string& state, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_for(
        [&](const std::vector<json>& messages) {
          for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if ((*it).value("type", "") == "RECORDING_STATE") return (*it)["payload"].value("state", "") == state;
          }
          return false;
        },
        timeout);
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<json> messages_;
};

class DictationTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    desk().reset();
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr) previous_tmpdir_ = tmpdir;
    ::setenv("TMPDIR", recordings_.path().c_str(), 1);
    // The tests of one process share its HOME: reports an earlier test left
    // queued must not reach this test's backend.
    std::filesystem::remove_all(features::stt_uploader::UploadQueue::default_folder());
  }

  void TearDown() override {
    // As the application does at quit: a connect still waiting for the
    // backend gives up at once.
    if (services_) services_->http.cancel_all_requests();
    feature_.reset();
    support::ThreadManager::instance().join_all();
    services_.reset();
    if (previous_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
    }
  }

  static os::Desktop& desk() { return os::Desktop::instance(); }
  static os::virtual_desktop::MicrophoneDevice& microphone() { return desk().microphone(); }

  // Builds the feature with `settings` over the bundled defaults and the
  // backend at `backend_url`; a signed-in account unless told otherwise,
  // with `account_token` when given (one the backend issued).
  zunt::mac::VoiceToTextFeature& make_feature(const std::string& backend_url, json settings = json::object(),
                                              bool signed_in = true, const std::string& account_token = {}) {
    // A feature made before goes first: it uses the services replaced below.
    feature_.reset();
    json user = {{"settingsVersion", 7}, {"backend", {{"url", backend_url}}}};
    user.merge_patch(settings);
    const std::filesystem::path user_path = home_folder() / "settings.json";
    std::ofstream(user_path) << user.dump();
    services_ = std::make_unique<Services>(std::string(ONDRIX_SOURCE_DIR) + "/_shared/frontend/native/config/defaults.json",
                                           user_path.string());
    // The keychain outlives the feature in this process's HOME.
    services_->keychain.remove("entitlement_jwt");
    if (signed_in) {
      const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                           (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                           .count();
      services_->entitlements.set_entitlement_jwt(
          account_token.empty() ? jwt_with_payload({{"exp", exp}, {"sub", "dictation-test"}}) : account_token);
    }
    feature_ = std::make_unique<zunt::mac::VoiceToTextFeature>(services_->settings, services_->entitlements,
                                                               services_->http, services_->selection);
    feature_->set_message_callback([this](const json& message) {
      messages_.record(message);
      // A test serving the main loop looks at the messages again.
      os::MainLoop::instance().post([] {});
    });
    return *feature_;
  }

  // Waits for the workers of the feature (a connect that has failed
  // finishes reporting it).
  static void finish_background_work() { support::ThreadManager::instance().join_all(); }
  zunt::mac::VoiceToTextFeature& feature() { return *feature_; }
  // As the application quits: the feature goes, its services stay.
  void destroy_feature() { feature_.reset(); }
  zunt::mac::SettingsStore& settings() { return services_->settings; }
  zunt::mac::EntitlementsClient& entitlements() { return services_->entitlements; }
  FeatureMessages& messages() { return messages_; }
  const std::filesystem::path& recordings_folder() const { return recordings_.path(); }
  // The WAV recordings written so far.
  std::vector<std::filesystem::path> recordings() const { return ondrix::test::files_in(recordings_.path(), ".wav"); }
  std::string refusing_backend() const { return "http://127.0.0.1:" + std::to_string(refused_.port()); }

 private:
  static std::filesystem::path home_folder() { return std::filesystem::path(std::getenv("HOME")); }

  struct Services {
    Services(const std::string& defaults_path, const std::string& user_path) : settings(defaults_path, user_path) {
      settings.load();
    }
    zunt::mac::SettingsStore settings;
    zunt::mac::HttpClient http;
    zunt::mac::KeychainStore keychain{"Ondrix Dictation Test"};
    zunt::mac::EntitlementsClient entitlements{settings, keychain, http};
    zunt::mac::SelectionService selection;
  };

  // Every service not named by the test refuses: nothing leaves the machine.
  ControllerEnvironment environment_;
  RefusedPort refused_;
  TempDir recordings_;
  std::string previous_tmpdir_;
  FeatureMessages messages_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<zunt::mac::VoiceToTextFeature> feature_;
};

}  // namespace ondrix::test
