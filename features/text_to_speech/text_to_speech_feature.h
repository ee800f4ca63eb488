#pragma once
// Reading the selected text aloud through streaming speech synthesis.
//
// Until the synthesis pipeline lands the voice settings are kept and a speak
// request finds no speech to start. The playback worker that will play the
// speech belongs to the feature: it runs from construction and is stopped
// and joined by the destruction, so it never outlives the feature.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "features/feature_services.h"
#include "features/text_to_speech/playback_worker.h"

namespace zunt::mac {

class TextToSpeechFeature {
 public:
  TextToSpeechFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                      SelectionService& selection);
  // Cancels any speech, then stops the playback worker.
  ~TextToSpeechFeature();
  TextToSpeechFeature(const TextToSpeechFeature&) = delete;
  TextToSpeechFeature& operator=(const TextToSpeechFeature&) = delete;

  // Streaming synthesis support is built in.
  static bool is_grpc_compiled() { return true; }

  void set_message_callback(FeatureMessageCallback callback);
  void set_voice(const std::string& voice);
  // 0.85 for "high_quality" and "natural", 1.2 for "fast", 1.0 otherwise.
  void set_speed_preset(const std::string& preset);
  // The speaking rates the synthesis service accepts; it refuses a request
  // outside them.
  static constexpr float kMinSpeed = 0.25f;
  static constexpr float kMaxSpeed = 2.0f;
  // `speed` brought into [kMinSpeed, kMaxSpeed]; 1.0 for NaN.
  static float clamp_speed(float speed);
  // Clamped as above; decides the speed in effect.
  void set_tts_speed(float speed);
  void set_streaming_enabled(bool enabled);
  // Main thread: cancels any speech in progress.
  void cancel();
  // Main thread: captures the selection and reads it aloud.
  void speak_selected_text();
  // Main thread: captures the selection and reads an explanation of it aloud.
  void summarize_and_speak();
  // Reads `text` aloud; the preview variant is the onboarding sample. Both
  // return at once: true when the request was admitted, false when it was
  // refused (an empty text, or another utterance still running).
  bool speak_text(const std::string& text);
  bool speak_text_for_onboarding_preview(const std::string& text);

  // The explain or translate step of a speech run (explain_request.h): the
  // rewritten text, or empty, with `translation_fallback` set when a wanted
  // translation failed. Blocks on the network: never the main thread.
  std::string call_explain_endpoint(const std::string& text, const std::string& mode, bool& translation_fallback);

  std::string voice() const;
  std::string speed_preset() const;
  float speed() const;
  bool streaming_enabled() const { return streaming_enabled_.load(); }

  // Test seams of this placeholder; the synthesis pipeline replaces them.
  int speak_calls_for_testing() const { return speak_calls_.load(); }
  int explain_calls_for_testing() const { return explain_calls_.load(); }
  struct SpokenText {
    std::string mode;  // "speak" or "preview"
    std::string text;
  };
  std::vector<SpokenText> spoken_texts_for_testing() const;
  // While set, every speak request is refused as if an utterance were running.
  void set_busy_for_testing(bool busy) { busy_for_testing_ = busy; }

 private:
  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  mutable std::mutex mutex_;
  FeatureMessageCallback callback_;
  std::string voice_;
  std::string speed_preset_ = "standard";
  float speed_ = 1.0f;
  std::atomic<bool> streaming_enabled_{true};
  std::atomic<int> speak_calls_{0};
  std::atomic<int> explain_calls_{0};
  std::atomic<bool> busy_for_testing_{false};
  std::vector<SpokenText> spoken_;  // guarded by mutex_
  tts_playback::TTSPlaybackWorker playback_;
};

}  // namespace zunt::mac
