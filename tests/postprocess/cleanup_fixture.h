#pragma once
// The cleanup chain over real services: a settings store over files of the
// test's own (nothing in the defaults), an account client whose services
// refuse until the test names a stand-in, and every log line of a cleanup
// captured. Work the chain leaves running in the background (a session
// refresh past the budget) is joined before the services go.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/captured_output.h"
#include "common/controller_environment.h"
#include "common/temp_home.h"
#include "postprocess/transcript_cleanup.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_manager.h"
#include "support/settings_store.h"
#include "support/thread_manager.h"

namespace ondrix::test {

class CleanupTest : public ::testing::Test {
 public:
  struct Outcome {
    zunt::TranscriptCleanupResult result;
    std::string log;
  };

 protected:
  CleanupTest() : settings_((dir_.path() / "defaults.json").string(), (dir_.path() / "user_config.json").string()) {
    write_text(dir_.path() / "defaults.json", "{}");
    settings_.load();
    keychain_.remove("entitlement_jwt");
  }
  ~CleanupTest() override {
    support::ThreadManager::instance().join_all();
    support::set_snippet_expansion_session_enabled(true);
  }

  Outcome clean(const std::string& transcript, const zunt::mac::vtt_detail::ForegroundAppContext& target = {},
                int held_ms = 4000) {
    Outcome outcome;
    outcome.log = stderr_of(
        [&] { outcome.result = zunt::cleanup_transcript(settings_, entitlements_, transcript, held_ms, target); });
    return outcome;
  }

  ControllerEnvironment environment_;
  TempDir dir_;
  zunt::mac::SettingsStore settings_;
  zunt::mac::HttpClient http_;
  zunt::mac::KeychainStore keychain_{"Ondrix Cleanup Test"};
  zunt::mac::EntitlementsClient entitlements_{settings_, keychain_, http_};
};

}  // namespace ondrix::test
