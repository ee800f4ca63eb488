#include "features/commands/select_command_feature.h"

namespace zunt::mac {

SelectCommandFeature::SelectCommandFeature(SettingsStore& settings, EntitlementsClient& entitlements,
                                           HttpClient& http, SelectionService& selection,
                                           SmartCommandsFeature& smart_commands)
    : settings_(settings),
      entitlements_(entitlements),
      http_(http),
      selection_(selection),
      smart_commands_(smart_commands) {}

void SelectCommandFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void SelectCommandFeature::start() {
  ++start_calls_;
  recording_ = false;
}

}  // namespace zunt::mac
