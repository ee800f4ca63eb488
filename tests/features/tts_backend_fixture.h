#pragma once
// The application's services, signed in to the backend stand-in, for the
// tests of the text-to-speech service calls; and, for the synthesis stream,
// the gRPC stand-in that accepts the backend's synthesis tokens, served
// over TLS from an authority the test process trusts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/accounts_peer.h"
#include "common/controller_environment.h"
#include "common/synthesis_stand_in.h"
#include "common/test_authority.h"
#include "common/tts_grpc_peer.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"
#include "support/thread_manager.h"

namespace ondrix::test {

class TtsBackendTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  static void SetUpTestSuite() {
    peer_options_.token_key = random_token_key();
    backend_ = std::make_unique<AccountsPeer>(peer_options_);
  }
  static void TearDownTestSuite() { backend_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(backend_->ok());
    ASSERT_TRUE(backend_->reset());
    make_services();
  }

  void TearDown() override {
    // Usage reports finish before the services they copied from go.
    support::ThreadManager::instance().join_all();
    services_.reset();
  }

  // Fresh services with `settings` over the bundled defaults, every backend
  // base at the stand-in, and a signed-in device holding an account token
  // the stand-in issued (unless `signed_in` is false).
  void make_services(json settings = json::object(), bool signed_in = true) {
    services_.reset();
    json user = {{"backend", {{"ttsUrl", backend_->base_url()}, {"accountsUrl", backend_->base_url()}}}};
    if (signed_in) {
      user["auth"] = {{"sessionId", "session-1"}};
      user["license"] = {{"deviceId", "device-1"}};
    }
    user.merge_patch(settings);
    const std::string user_path = std::string(std::getenv("HOME")) + "/tts_settings.json";
    std::ofstream(user_path) << user.dump();
    services_ = std::make_unique<Services>(
        std::string(ONDRIX_SOURCE_DIR) + "/_shared/frontend/native/config/defaults.json", user_path);
    services_->keychain.remove("entitlement_jwt");
    if (signed_in) services_->entitlements.set_entitlement_jwt(backend_->token());
  }

  zunt::mac::SettingsStore& settings() { return services_->settings; }
  zunt::mac::HttpClient& http() { return services_->http; }
  zunt::mac::EntitlementsClient& account() { return services_->entitlements; }
  static AccountsPeer& backend() { return *backend_; }
  static std::string base_url() { return backend_->base_url(); }

  static inline PeerOptions peer_options_;
  static inline std::unique_ptr<AccountsPeer> backend_;

 private:
  struct Services {
    Services(const std::string& defaults_path, const std::string& user_path) : settings(defaults_path, user_path) {
      settings.load();
    }
    zunt::mac::SettingsStore settings;
    zunt::mac::HttpClient http;
    zunt::mac::KeychainStore keychain{"Ondrix Speech Service Test"};
    zunt::mac::EntitlementsClient entitlements{settings, keychain, http};
  };

  ControllerEnvironment environment_;
  std::unique_ptr<Services> services_;
};

class SynthesisTest : public TtsBackendTest {
 protected:
  static void SetUpTestSuite() {
    TtsBackendTest::SetUpTestSuite();
    ASSERT_EQ(SynthesisAuthority::instance().authority().error(), "");
    synthesis_ = std::make_unique<TtsGrpcPeer>(SynthesisAuthority::instance().secure(peer_options_));
  }
  static void TearDownTestSuite() {
    synthesis_.reset();
    TtsBackendTest::TearDownTestSuite();
  }

  void SetUp() override {
    TtsBackendTest::SetUp();
    ASSERT_TRUE(synthesis_->ok());
    ASSERT_TRUE(synthesis_->reset());
    ::setenv("ONDRIX_TTS_GRPC_TARGET", synthesis_->target().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ONDRIX_TTS_GRPC_TARGET");
    TtsBackendTest::TearDown();
  }

  static TtsGrpcPeer& synthesis() { return *synthesis_; }
  static inline std::unique_ptr<TtsGrpcPeer> synthesis_;
};

}  // namespace ondrix::test
