#pragma once
// Smart command runs against the backend stand-in over loopback: a settings
// store over the test's own files, an account client signed in with a
// token the stand-in issued, and the feature with a short proxy timeout, so
// that a stalled service ends a test in about a second per attempt.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/accounts_peer.h"
#include "common/controller_environment.h"
#include "common/temp_home.h"
#include "desktop/selection_service.h"
#include "features/commands/smart_commands_feature.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"

namespace ondrix::test {

class CommandRunTest : public ::testing::Test {
 protected:
  using Result = zunt::mac::SmartCommandsFeature::CommandExecutionResult;
  using Context = zunt::mac::SmartCommandsFeature::ExecutionContext;

  CommandRunTest() : settings_((dir_.path() / "defaults.json").string(), (dir_.path() / "user_config.json").string()) {
    write_text(dir_.path() / "defaults.json", "{}");
    settings_.load();
    keychain_.remove("entitlement_jwt");
  }

  void SetUp() override {
    ASSERT_TRUE(backend_.ok()) << backend_.process().ready().dump();
    ::setenv("ACCOUNTS_SERVICE_URL", backend_.base_url().c_str(), 1);
    settings_.set("backend.commandsUrl", backend_.base_url());
    settings_.set("auth.sessionId", "session-1");
    settings_.set("license.deviceId", "device-1");
    token_ = backend_.token();
    entitlements_.set_entitlement_jwt(token_);
    feature_.set_proxy_timings({std::chrono::milliseconds(1000), std::chrono::milliseconds(180)});
  }

  // Forgets the stand-in's scripts, faults and records, and the tokens it
  // issued: the account signs in again with a new one.
  void start_afresh() {
    ASSERT_TRUE(backend_.reset());
    token_ = backend_.token();
    entitlements_.set_entitlement_jwt(token_);
  }

  Result run(const std::string& name, const std::string& text,
             const std::optional<std::string>& language = std::nullopt,
             const std::optional<Context>& context = std::nullopt) {
    return feature_.run_command(name, text, language, context);
  }

  nlohmann::json proxy_requests() { return backend_.requests(AccountsPeer::kCommandsProxyPath); }

  ControllerEnvironment environment_;
  TempDir dir_;
  zunt::mac::SettingsStore settings_;
  zunt::mac::HttpClient http_;
  zunt::mac::KeychainStore keychain_{"Ondrix Commands Test"};
  zunt::mac::EntitlementsClient entitlements_{settings_, keychain_, http_};
  zunt::mac::SelectionService selection_;
  zunt::mac::SmartCommandsFeature feature_{settings_, entitlements_, http_, selection_};
  AccountsPeer backend_;
  std::string token_;
};

}  // namespace ondrix::test
