#pragma once
// A spoken summary of the selection: the summarize command on the selected
// text, its result handed to the speak feature.
//
// Each `start` is one self-contained run on the calling worker thread:
// "processing", then "success" or "error" through the message callback,
// and a background usage report. Nothing is pasted or stored; runs started
// close together run side by side. A summary the speak feature did not
// admit (it was already speaking) ends the run in an error, not a success.

#include <mutex>

#include "features/feature_services.h"
#include "features/shared/speech_handoff.h"

namespace zunt::mac {

class SmartCommandsFeature;

class QuickSummarizeFeature {
 public:
  QuickSummarizeFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                        SelectionService& selection, SmartCommandsFeature& smart_commands,
                        SpeakTextCall speak_text);
  QuickSummarizeFeature(const QuickSummarizeFeature&) = delete;
  QuickSummarizeFeature& operator=(const QuickSummarizeFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);
  // Runs one quick summary to completion on the calling (worker) thread.
  void start();

 private:
  void emit(const nlohmann::json& message);

  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  SmartCommandsFeature& smart_commands_;
  const SpeakTextCall speak_text_;
  std::mutex mutex_;
  FeatureMessageCallback callback_;  // guarded by mutex_
};

}  // namespace zunt::mac
