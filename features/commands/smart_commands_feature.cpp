/*
 * Construction, the message sink and proxy timings (each read and written under `mutex_`) and the
 * emit path of SmartCommandsFeature. The undo window is handed straight to UndoState, which keeps
 * its own lock.
 */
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

void SmartCommandsFeature::set_undo_window(std::chrono::nanoseconds window) { undo_.set_window(window); }

void SmartCommandsFeature::emit(const nlohmann::json& message) {
  FeatureMessageCallback callback;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The sink is copied under the lock, so a concurrent set_message_callback cannot swap it out
    // while it is being called.
    callback = callback_;
  }
  // Called outside the lock: the sink may come back into the feature.
  if (callback) callback(message);
}

}  // namespace zunt::mac
