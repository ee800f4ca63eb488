#pragma once
// A command chosen by voice: the selection is captured, the user speaks the
// command, and the result replaces the selection.

#include <atomic>
#include <mutex>

#include "features/feature_services.h"

namespace zunt::mac {

class SmartCommandsFeature;

class SelectCommandFeature {
 public:
  SelectCommandFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                       SelectionService& selection, SmartCommandsFeature& smart_commands);
  SelectCommandFeature(const SelectCommandFeature&) = delete;
  SelectCommandFeature& operator=(const SelectCommandFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);
  // Main thread. A toggle: ends a running voice-command capture early,
  // otherwise starts one.
  void start();
  // Any thread.
  bool is_recording() const { return recording_.load(); }

  // Test seam of this placeholder; the voice-command capture replaces it.
  int start_calls_for_testing() const { return start_calls_.load(); }

 private:
  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  SmartCommandsFeature& smart_commands_;
  std::mutex mutex_;
  FeatureMessageCallback callback_;
  std::atomic<bool> recording_{false};
  std::atomic<int> start_calls_{0};
};

}  // namespace zunt::mac
