// The speak feature owns its playback worker: the worker runs while the
// feature lives and its thread is gone with the feature.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/controller_environment.h"
#include "common/temp_home.h"
#include "common/thread_count.h"
#include "desktop/selection_service.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "os/virtual/desktop.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"

namespace {

TEST(TextToSpeechFeature, DestructionStopsAndJoinsThePlaybackThread) {
  ondrix::test::ControllerEnvironment environment;
  ondrix::test::TempHome home;
  os::Desktop::instance().reset();
  zunt::mac::SettingsStore settings(std::string(ONDRIX_SOURCE_DIR) + "/_shared/frontend/native/config/defaults.json",
                                    (home.path() / "user_config.json").string());
  settings.load();
  zunt::mac::HttpClient http;
  zunt::mac::KeychainStore keychain{"Ondrix Speech Test"};
  zunt::mac::EntitlementsClient entitlements{settings, keychain, http};
  zunt::mac::SelectionService selection;

  const std::size_t before = ondrix::test::thread_count();
  auto feature = std::make_unique<zunt::mac::TextToSpeechFeature>(settings, entitlements, http, selection);
  EXPECT_EQ(ondrix::test::thread_count(), before + 1);
  feature.reset();
  EXPECT_EQ(ondrix::test::thread_count(), before);
}

}  // namespace
