#pragma once
// Reading text aloud: the selection, an explanation of it, a text handed in
// by another feature, or the onboarding sample.
//
// One utterance at a time. A request is admitted (or refused at once while
// another runs), then a registered job thread runs the streaming speech run
// (reservation token, synthesis stream, resampling, playback, usage report)
// and reports its end. Admitted requests are numbered: callbacks of a
// superseded utterance fall silent.
//
// Events through the message callback: "OVERLAY_STATE" ("processing" at
// admission, "success" when the audio starts, then "success", "error" or
// "idle" at the end), "OVERLAY_TTS_ACTIVE" {"active"} around the job, and
// one "ACTION_COMPLETE" {"action": "tts", ...} per admitted request or
// missing selection. They come from the caller's thread (admission), the
// playback thread (audio start) and the job thread (the end).
//
// Threads: every operation may be called from any thread; `cancel` never
// waits. The playback worker belongs to the feature: it runs from
// construction and is stopped and joined by the destruction, which first
// cancels and waits for the running job to end, so no thread of the
// feature outlives it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "features/feature_services.h"
#include "features/text_to_speech/playback_worker.h"

namespace zunt::mac {

namespace tts_detail {
class AudioResampler;
class AudioRingBuffer;
class GoogleTtsGrpcClient;
}  // namespace tts_detail

class TextToSpeechFeature {
 public:
  TextToSpeechFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                      SelectionService& selection);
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
  bool is_streaming_enabled() const { return streaming_enabled_.load(); }
  bool streaming_enabled() const { return streaming_enabled_.load(); }

  // Ends the running utterance (its job then reports "idle" and a "cancel"
  // outcome) and drops queued playback. Without one running, the next
  // admitted request still speaks normally.
  void cancel();
  // Captures the selection (a second look 35 ms later when the first finds
  // none) and reads it aloud, or an explanation of it. Without a selection:
  // an "error" overlay state and a "selection_missing" outcome. Blocks for
  // the capture only.
  void speak_selected_text();
  void summarize_and_speak();
  // Reads `text` aloud; the preview variant is the onboarding sample. Both
  // return at once: true when the request was admitted, false when it was
  // refused (an empty text, another utterance still running, no thread for
  // the job). Bytes that are not valid UTF-8 are spoken as U+FFFD.
  bool speak_text(const std::string& text);
  bool speak_text_for_onboarding_preview(const std::string& text);

  // The explain or translate step of a speech run (explain_request.h): the
  // rewritten text, or empty, with `translation_fallback` set when a wanted
  // translation failed. Blocks on the network: never the main thread.
  std::string call_explain_endpoint(const std::string& text, const std::string& mode, bool& translation_fallback);

  std::string voice() const;
  std::string speed_preset() const;
  float speed() const;

  // True while `epoch` is the newest admitted request.
  bool is_epoch_active(uint64_t epoch) const { return epoch_.load() == epoch; }

 private:
  struct StreamingRunState;
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  bool speak_text_internal(const std::string& text, const std::string& mode);
  void speak_selection(const std::string& mode, const char* missing_log);
  void run_job(const std::string& text, const std::string& mode, uint64_t epoch, const CancelFlag& cancel_flag);
  // The streaming speech run of one utterance (streaming_speech_run.cpp):
  // true when it was synthesised and played to the end; `error` says why
  // not.
  bool speak_via_google_tts_streaming(const std::string& text, const std::string& mode, uint64_t epoch,
                                      const CancelFlag& cancel_flag, bool& translation_fallback, std::string& error);
  // Its steps, in order.
  struct StreamAccess;
  using UsageReport = std::function<void(const char* status, bool text_sent, int32_t audio_ms, int32_t latency_ms,
                                         int32_t total_ms)>;
  std::string text_to_speak(const std::string& text, const std::string& mode, bool& translation_fallback);
  bool obtain_stream_access(const std::string& base_url, const std::string& mode, const std::string& to_speak,
                            StreamAccess& access, std::string& error);
  UsageReport usage_report_for(const std::shared_ptr<StreamingRunState>& state, const std::string& base_url,
                               const std::string& reservation_id);
  // Queues the playback of the run's ring, then opens the synthesis stream
  // that fills it; false when the playback could not be queued.
  bool start_playback_and_stream(const std::shared_ptr<StreamingRunState>& state,
                                 const std::shared_ptr<tts_detail::GoogleTtsGrpcClient>& client,
                                 const std::shared_ptr<tts_detail::AudioRingBuffer>& ring,
                                 const std::shared_ptr<tts_detail::AudioResampler>& resampler,
                                 const std::string& to_speak, const StreamAccess& access, uint64_t epoch,
                                 const CancelFlag& cancel_flag, const UsageReport& report);
  // Until the run has ended, a cancel has taken effect, or the run's time
  // is up; ends the run itself in the last two cases.
  void wait_for_run_end(StreamingRunState& state, tts_detail::GoogleTtsGrpcClient& client,
                        tts_detail::AudioRingBuffer& ring, const CancelFlag& cancel_flag, const UsageReport& report,
                        std::string& error);
  bool cancel_seen(const CancelFlag& cancel_flag) const {
    return cancel_flag->load() || cancel_requested_.load();
  }
  void set_active_stream_state(std::shared_ptr<tts_detail::GoogleTtsGrpcClient> client,
                               std::shared_ptr<tts_detail::AudioRingBuffer> ring,
                               std::shared_ptr<StreamingRunState> run);
  void clear_active_stream_state(uint64_t epoch);

  void emit(const nlohmann::json& message);
  void emit_overlay_state(const std::string& state, const std::string& error_code);
  void emit_tts_active(bool active);
  void job_started();
  void job_ended();

  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;

  mutable std::mutex mutex_;  // the callback and the voice settings
  FeatureMessageCallback callback_;
  std::string voice_;
  std::string speed_preset_;
  float speed_ = 1.0f;

  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> streaming_enabled_{true};
  std::atomic<uint64_t> epoch_{0};

  // Never held together with stream_mutex_, never while calling out.
  std::mutex request_mutex_;
  CancelFlag current_cancel_flag_;

  std::mutex stream_mutex_;
  std::shared_ptr<tts_detail::GoogleTtsGrpcClient> active_client_;
  std::shared_ptr<tts_detail::AudioRingBuffer> active_ring_;
  std::shared_ptr<StreamingRunState> active_run_;

  // Jobs whose thread still uses the feature; the destruction waits for 0.
  std::mutex jobs_mutex_;
  std::condition_variable jobs_changed_;
  int jobs_running_ = 0;

  tts_playback::TTSPlaybackWorker playback_;
};

}  // namespace zunt::mac
