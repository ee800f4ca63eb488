#include "features/commands/smart_commands_feature.h"

namespace zunt::mac {

SmartCommandsFeature::SmartCommandsFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                           SelectionService& selection)
    : settings_(settings), entitlements_(entitlements), http_(http), selection_(selection) {}

void SmartCommandsFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

}  // namespace zunt::mac
