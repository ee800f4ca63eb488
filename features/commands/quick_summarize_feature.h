#pragma once
// A spoken summary of the selection: a summarize command whose result is read
// aloud.

#include <atomic>
#include <mutex>
#include <thread>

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

  // Test seam of this placeholder; the summary pipeline replaces it: how
  // often a summary was started, and on which thread the last one ran.
  int start_calls_for_testing() const { return start_calls_.load(); }
  std::thread::id last_start_thread_for_testing() const;

 private:
  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  SmartCommandsFeature& smart_commands_;
  TextToSpeechFeature& text_to_speech_;
  mutable std::mutex mutex_;
  FeatureMessageCallback callback_;
  std::atomic<int> start_calls_{0};
  std::thread::id last_start_thread_;
};

}  // namespace zunt::mac
