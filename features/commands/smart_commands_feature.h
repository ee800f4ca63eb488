#pragma once
// Language-model commands on the selected text (clean, rewrite, organize,
// summarize, translate, shorten, expand). Quick summarize and the select
// command run their commands through this feature.

#include <mutex>

#include "features/feature_services.h"

namespace zunt::mac {

class SmartCommandsFeature {
 public:
  SmartCommandsFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                       SelectionService& selection);
  SmartCommandsFeature(const SmartCommandsFeature&) = delete;
  SmartCommandsFeature& operator=(const SmartCommandsFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);

 private:
  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  std::mutex mutex_;
  FeatureMessageCallback callback_;
};

}  // namespace zunt::mac
