#pragma once
// A spoken summary of the selection: a summarize command whose result is read
// aloud.

#include <mutex>

#include "features/feature_services.h"

namespace zunt::mac {

class SmartCommandsFeature;
class TextToSpeechFeature;

class QuickSummarizeFeature {
 public:
  QuickSummarizeFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                        SelectionService& selection, SmartCommandsFeature& smart_commands,
                        TextToSpeechFeature& text_to_speech);
  QuickSummarizeFeature(const QuickSummarizeFeature&) = delete;
  QuickSummarizeFeature& operator=(const QuickSummarizeFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);
  // Runs one quick summary to completion on the calling (worker) thread.
  void start();

 private:
  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  SmartCommandsFeature& smart_commands_;
  TextToSpeechFeature& text_to_speech_;
  std::mutex mutex_;
  FeatureMessageCallback callback_;
};

}  // namespace zunt::mac
