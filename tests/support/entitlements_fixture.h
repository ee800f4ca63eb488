#pragma once
// What the account client's tests share: the accounts stand-in (one per
// test suite, reset before each test), a fresh HOME with settings and
// keychain files of its own for each test, and the client built over them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/accounts_peer.h"
#include "common/temp_home.h"
#include "common/test_jwt.h"
#include "support/entitlements_client.h"

namespace ondrix::test {

inline int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EntitlementsTest : public ::testing::Test {
 protected:
  static constexpr const char* kKeychainService = "Ondrix Test";
  static constexpr const char* kSession = "session-1";
  static constexpr const char* kDevice = "device-1";
  static constexpr const char* kRefreshPath = "/v1/auth/session/refresh";
  static constexpr const char* kUsagePath = "/v1/usage";

  static void SetUpTestSuite() { peer_ = std::make_unique<AccountsPeer>(); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(peer_->ok()) << peer_->process().ready().dump();
    ASSERT_TRUE(peer_->reset());
    write_text(defaults_path(), defaults().dump());
    make_client();
  }

  // What the bundle's defaults hold for the keys the client touches.
  static nlohmann::json defaults() {
    return {{"auth", {{"sessionId", ""}, {"sessionExpiresAt", 0}, {"version", 1}}},
            {"license", {{"deviceId", ""}, {"accountId", ""}, {"accountName", ""}, {"userId", ""}}},
            {"onboarding", {{"completed", false}, {"completedAt", 0}, {"version", 1}}},
            {"backend", {{"accountsUrl", ""}}}};
  }

  // A client over fresh objects, as after a relaunch; the files stay.
  void make_client() {
    client.reset();
    settings = std::make_unique<zunt::mac::SettingsStore>(defaults_path().string(), user_path().string());
    settings->load();
    settings->set("backend.accountsUrl", peer_->base_url());
    keychain = std::make_unique<zunt::mac::KeychainStore>(kKeychainService);
    client = std::make_unique<zunt::mac::EntitlementsClient>(*settings, *keychain, http);
  }

  void sign_in(const std::string& session = kSession, const std::string& device = kDevice) {
    settings->set("auth.sessionId", session);
    settings->set("license.deviceId", device);
  }

  std::filesystem::path defaults_path() const { return home.path() / "bundle" / "defaults.json"; }
  std::filesystem::path user_path() const { return home.zunt_folder() / "user_config.json"; }
  nlohmann::json user_file() const {
    return nlohmann::json::parse(read_text(user_path()), nullptr, /*allow_exceptions=*/false);
  }
  std::string keychain_token() const { return keychain->retrieve("entitlement_jwt"); }
  AccountsPeer& peer() { return *peer_; }

  TempHome home;
  zunt::mac::HttpClient http;
  std::unique_ptr<zunt::mac::SettingsStore> settings;
  std::unique_ptr<zunt::mac::KeychainStore> keychain;
  std::unique_ptr<zunt::mac::EntitlementsClient> client;

 private:
  static inline std::unique_ptr<AccountsPeer> peer_;
};

}  // namespace ondrix::test
