#pragma once
// A command chosen by voice. The select-command hotkey captures the
// selection, then records a short utterance from the microphone (at most
// 6 s, ended early by 1.5 s of quiet after speech or by a second press)
// while the overlay shows its level; the recording goes to the
// speech-to-text service, the transcript picks one of the smart commands
// (voice_command_phrases.h; the setting
// `behavior.select_command.defaultCommand`, "clean" unless set, when it
// names none), and that command runs on the selection through the smart
// commands, which replace it or fill the pasteboard.
//
// Events: "OVERLAY_STATE" ("initializing", "recording", "processing", or
// "error" with a code), "OVERLAY_AUDIO_LEVEL" {"level"} while recording,
// and "ACTION_COMPLETE" with the action "select_command" for a run that
// ends here ("Select text first", "Microphone unavailable", "No speech
// heard", "Command failed"); a command that runs reports as the smart
// commands do.
//
// Threads. `start` runs on the main thread (the hotkey); `is_recording` on
// any. Each utterance gets its own registered monitor thread, which waits
// for the recording to end, stops the microphone, then uploads and runs the
// command, blocking for the network. Once its recording has stopped, a new
// press starts a new utterance even while the last one is still being
// processed. Level messages come from the audio thread. The feature must
// outlive its monitor threads: the owner joins the thread registry before
// destroying it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "features/feature_services.h"

namespace features::select_command {
class VoiceCommandCapture;
}

namespace zunt::mac {

class SmartCommandsFeature;

class SelectCommandFeature {
 public:
  SelectCommandFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                       SelectionService& selection, SmartCommandsFeature& smart_commands);
  // Ends a recording still running and closes the microphone.
  ~SelectCommandFeature();
  SelectCommandFeature(const SelectCommandFeature&) = delete;
  SelectCommandFeature& operator=(const SelectCommandFeature&) = delete;

  void set_message_callback(FeatureMessageCallback callback);
  // Main thread. A toggle: ends a running recording early, otherwise
  // starts an utterance.
  void start();
  // Any thread: a recording is running.
  bool is_recording() const { return recording_.load(); }

  // The command a transcript names, "" for none (voice_command_phrases.h).
  std::string match_command(const std::string& transcript) const;

  // How the monitor thread is started (the thread registry's spawn unless
  // replaced); a starter that throws std::system_error stands for a
  // system out of threads.
  using ThreadStarter = std::function<void(std::function<void()>)>;
  void set_thread_starter_for_testing(ThreadStarter starter);

 private:
  using Capture = features::select_command::VoiceCommandCapture;

  void emit(const nlohmann::json& message);
  void fail(const std::string& message, const std::string& reason);
  // The utterance's thread; `selection_chars` only goes into a log line.
  void run_monitor(const std::shared_ptr<Capture>& capture, std::size_t selection_chars);
  void process_voice_command(std::vector<std::uint8_t> pcm, std::size_t selection_chars);

  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  SmartCommandsFeature& smart_commands_;

  std::mutex mutex_;                      // guards what follows
  FeatureMessageCallback callback_;
  ThreadStarter thread_starter_;
  std::shared_ptr<Capture> capture_;      // the recording running, if any

  std::atomic<bool> recording_{false};
};

}  // namespace zunt::mac
