#pragma once
// An upload queue over real services: the backend stand-in (or a port that
// refuses), an account signed in with a token the stand-in issued, the queue
// in a folder of the test, recordings in a temporary folder of the test
// (TMPDIR), and short waits between attempts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/accounts_peer.h"
#include "common/controller_environment.h"
#include "common/refused_port.h"
#include "common/temp_home.h"
#include "features/voice_to_text/upload_manifest.h"
#include "features/voice_to_text/upload_queue.h"
#include "features/shared/wav_file.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"

namespace ondrix::test {

// What the queue is built on; lives as long as the queue using it.
struct UploadServices {
  // Over the bundled defaults and the user file at `user_path`, read unless
  // `loaded` is false (as at start, before the program reads its settings).
  explicit UploadServices(const std::filesystem::path& user_path, bool loaded = true)
      : settings(std::string(ONDRIX_SOURCE_DIR) + "/_shared/frontend/native/config/defaults.json", user_path.string()) {
    if (loaded) settings.load();
  }
  zunt::mac::SettingsStore settings;
  zunt::mac::HttpClient http;
  zunt::mac::KeychainStore keychain{"Ondrix Upload Test"};
  zunt::mac::EntitlementsClient entitlements{settings, keychain, http};
};

class UploadQueueTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  using SttUploadJob = features::stt_uploader::SttUploadJob;
  using UploadQueue = features::stt_uploader::UploadQueue;

  static constexpr const char* kAccount = "acct-1";
  static constexpr const char* kMultipartPath = "/v1/transcription/complete";
  static constexpr const char* kJsonPath = "/v1/transcription/complete/json";

  UploadQueueTest() {
    if (const char* old = std::getenv("TMPDIR")) previous_tmpdir_ = old;
    ::setenv("TMPDIR", recordings_.path().c_str(), 1);
  }
  ~UploadQueueTest() override {
    queue_.reset();
    services_.reset();
    if (previous_tmpdir_) {
      ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void SetUp() override { ASSERT_TRUE(backend.ok()) << backend.process().ready().dump(); }

  // The services signed in to `account` against `backend_url` (the stand-in
  // unless told otherwise), with a token the stand-in issued; the settings
  // not read yet unless `loaded`.
  UploadServices& services(const std::string& backend_url = {}, const std::string& account = kAccount,
                           bool loaded = true) {
    queue_.reset();
    services_.reset();
    const json user = {{"settingsVersion", 7},
                       {"backend",
                        {{"url", backend_url.empty() ? backend.base_url() : backend_url},
                         {"accountsUrl", backend.base_url()}}},
                       {"license", {{"accountId", account}, {"deviceId", "device-1"}}},
                       {"auth", {{"sessionId", "session-1"}}}};
    write_text(user_settings_path(), user.dump());
    services_ = std::make_unique<UploadServices>(user_settings_path(), loaded);
    account_token_ = backend.token();
    services_->entitlements.set_entitlement_jwt(account_token_);
    return *services_;
  }
  zunt::mac::SettingsStore& settings() { return services_->settings; }
  // The user settings file the services read.
  std::filesystem::path user_settings_path() const { return home_.path() / "settings.json"; }
  // The token the services were signed in with.
  const std::string& account_token() const { return account_token_; }

  // The queue over the current services (made when there are none), started.
  UploadQueue& queue() {
    if (!services_) services();
    if (!queue_) {
      queue_ = std::make_unique<UploadQueue>(services_->settings, services_->entitlements);
      queue_->set_folder_for_testing(queue_folder());
      queue_->set_timings_for_testing(timings_);
      queue_->initialize_stt_uploader();
    }
    return *queue_;
  }
  // As a quit and a new start of the program: the queue is stopped and
  // forgotten, and a new one loads what the old one left.
  UploadQueue& restart_queue() {
    queue_.reset();
    return queue();
  }
  void stop_queue() { queue_.reset(); }
  void set_timings(features::stt_uploader::UploadTimings timings) {
    timings_ = timings;
    if (queue_) queue_->set_timings_for_testing(timings);
  }

  // A recording of `seconds` of a ramp, written as the stop pipeline writes
  // it; empty when it could not be written.
  static std::string record(double seconds = 0.5) {
    const std::string path = zunt::mac::vtt_detail::make_recording_path();
    std::vector<uint8_t> pcm(static_cast<std::size_t>(seconds * 32000));
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13);
    return zunt::mac::vtt_detail::write_pcm16_wav_file(path, pcm, 16000, 1) ? path : std::string();
  }
  static SttUploadJob job(const std::string& transcript, const std::string& audio_path = {},
                          const std::string& account = kAccount) {
    SttUploadJob job;
    job.audio_path = audio_path;
    job.transcript = transcript;
    job.audio_ms = 1500;
    job.provider = "elevenlabs";
    job.model_id = "realtime_scribe";
    job.language = "en";
    job.latency_ms = 420;
    job.account_id = account;
    return job;
  }

  // A job of `account` that an earlier run left on disk, due at once, with
  // its recording; the recording's path.
  std::string leave_job_of_an_earlier_run(const std::string& transcript, const std::string& account = kAccount) {
    const std::string recording = record(0.1);
    const features::stt_uploader::QueuedUploadJob entry{features::stt_uploader::make_upload_job_id(1),
                                                        job(transcript, recording, account), 1, 1, true};
    write_text(queue_folder() / (entry.id + ".json"), features::stt_uploader::upload_manifest_text(entry));
    return recording;
  }

  const std::filesystem::path& queue_folder() const { return queue_folder_.path(); }
  const std::filesystem::path& recordings_folder() const { return recordings_.path(); }
  // The manifests in the queue folder, by file name.
  std::vector<std::filesystem::path> manifests() const { return ondrix::test::files_in(queue_folder(), ".json"); }
  std::vector<std::filesystem::path> recordings() const {
    return ondrix::test::files_in(recordings_folder(), ".wav");
  }
  // The manifest read back as a restart reads it.
  static features::stt_uploader::ManifestRead read_manifest(const std::filesystem::path& path) {
    return features::stt_uploader::read_upload_manifest(read_text(path), path.stem().string(), 1);
  }
  // Rewrites the manifest at `path` so that its job is due at once, as a
  // start long after the last attempt finds it.
  static void make_due(const std::filesystem::path& path) {
    auto read = read_manifest(path);
    ASSERT_TRUE(read.entry) << read.error;
    read.entry->next_attempt_ms = 1;
    write_text(path, features::stt_uploader::upload_manifest_text(*read.entry));
  }
  std::string refusing_backend() const { return "http://127.0.0.1:" + std::to_string(refused_.port()); }

  // Every service not named by the test refuses.
  ControllerEnvironment environment_;
  AccountsPeer backend;

 private:
  RefusedPort refused_;
  TempDir home_;
  TempDir recordings_;
  TempDir queue_folder_;
  std::optional<std::string> previous_tmpdir_;
  features::stt_uploader::UploadTimings timings_{std::chrono::milliseconds(10), std::chrono::milliseconds(5000)};
  std::string account_token_;
  std::unique_ptr<UploadServices> services_;
  std::unique_ptr<UploadQueue> queue_;
};

}  // namespace ondrix::test
