#pragma once
// Dictation: record while the hotkey is held (or toggled), transcribe, clean
// up and paste into the focused application.
//
// Until the recording pipeline lands every start is refused: the operations
// below answer as for a session that could not start.

#include <atomic>
#include <mutex>

#include "features/feature_services.h"

namespace zunt::mac {

class VoiceToTextFeature {
 public:
  VoiceToTextFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                     SelectionService& selection);
  VoiceToTextFeature(const VoiceToTextFeature&) = delete;
  VoiceToTextFeature& operator=(const VoiceToTextFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);
  // Any thread.
  bool is_recording() const { return recording_.load(); }

  // Main thread. True when capture started; false when refused or failed.
  bool start();
  // Starts a standard recording, or stops the running one.
  bool toggle();
  // Starts a recording in unlimited mode, or stops the running one.
  bool toggle_unlimited();
  // Ends the running recording; false when nothing was recording.
  bool stop();
  // Re-reads the dictation history of the current account from disk.
  void reload_history();

 private:
  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  std::mutex callback_mutex_;
  FeatureMessageCallback callback_;
  std::atomic<bool> recording_{false};
};

}  // namespace zunt::mac
