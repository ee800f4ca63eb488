#pragma once
// Dictation: record while the hotkey is held (or toggled), transcribe, clean
// up and paste into the focused application.
//
// Until the recording pipeline lands every start is refused: the operations
// below answer as for a session that could not start. The placeholder keeps
// a small seam for the tests of its callers (below).

#include <atomic>
#include <functional>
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

  // Test seam of this placeholder; the recording pipeline replaces it.
  // How often each operation was called (a toggle counts as a toggle only,
  // not as the start or stop it performs), and how starts answer: `answer`
  // runs inside every start, on the caller's thread (so a test may serve
  // the main loop from it, as a start that waits for the audio engine
  // does); true begins a recording. Without one, every start is refused.
  struct CallsForTesting {
    int start = 0;
    int stop = 0;
    int toggle = 0;
    int toggle_unlimited = 0;
  };
  CallsForTesting calls_for_testing() const;
  void set_start_answer_for_testing(std::function<bool()> answer);
  bool unlimited_for_testing() const { return unlimited_.load(); }

 private:
  bool start_recording(bool unlimited);
  bool stop_recording();

  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  std::mutex callback_mutex_;
  FeatureMessageCallback callback_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> unlimited_{false};
  mutable std::mutex placeholder_mutex_;
  CallsForTesting calls_;
  std::function<bool()> start_answer_;
};

}  // namespace zunt::mac
