#include "features/commands/smart_commands_feature.h"

namespace zunt::mac {

SmartCommandsFeature::SmartCommandsFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                           SelectionService& selection)
    : settings_(settings), entitlements_(entitlements), http_(http), selection_(selection) {}

void SmartCommandsFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void SmartCommandsFeature::set_proxy_timings(const ProxyTimings& timings) {
  std::lock_guard<std::mutex> guard(mutex_);
  proxy_timings_ = timings;
}

}  // namespace zunt::mac
