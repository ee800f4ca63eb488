// The dictation feature's life and public operations.

#include "features/voice_to_text/voice_to_text_feature.h"

#include <chrono>

#include "desktop/monotonic_clock.h"
#include "features/voice_to_text/dictation_language.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/shared/wav_file.h"
#include "os/system_log.h"
#include "support/settings_store.h"
#include "support/thread_manager.h"

namespace zunt::mac {

VoiceToTextFeature::VoiceToTextFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                       SelectionService& selection)
    : settings_(settings),
      entitlements_(entitlements),
      http_(http),
      selection_(selection),
      upload_queue_(settings, entitlements) {
  load_history();
  initialize_upload_queue();
  // The first token is fetched by the refresh loop's first pass, off the
  // constructing (main) thread.
  start_token_refresh_loop();
  // The preflight is only a head start for the first dictation: without a
  // thread for it, the first start connects by itself.
  if (!spawn_background([this] { start_silent_stt_preflight(); })) {
    os::system_log("[VoiceToText] silent preflight not started: no thread available");
  }
  prewarm_network_paths();
}

VoiceToTextFeature::~VoiceToTextFeature() {
  // The owner is being torn down around us (its members declared after
  // this feature are gone already): nothing more may reach it.
  set_message_callback(nullptr);
  {
    // Safety timeouts and result pauses end now, and a stop still running
    // places no text.
    std::lock_guard<std::mutex> guard(stop_watch_mutex_);
    shutting_down_ = true;
  }
  stop_watch_cv_.notify_all();
  {
    // A slip's commit waiting for its answer ends now too.
    std::lock_guard<std::mutex> guard(transcript_mutex_);
  }
  transcript_cv_.notify_all();
  stop_internal();
  {
    std::lock_guard<std::mutex> guard(lifecycle_mutex_);
    stop_metering();
    close_streaming_session();
  }
  stop_token_refresh_loop();
  {
    // A connect of an abandoned start may still be waiting for the network;
    // it refers to this feature until it returns. A stop worker among them
    // may still queue its report.
    std::unique_lock<std::mutex> lock(background_mutex_);
    background_cv_.wait(lock, [this] { return background_workers_ == 0; });
  }
  shutdown_upload_queue();
}

bool VoiceToTextFeature::spawn_background(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(background_mutex_);
    ++background_workers_;
  }
  try {
    support::ThreadManager::instance().spawn([this, work = std::move(work)]() mutable {
      work();
      // Notified under the lock: once it is released the destructor may
      // run, and nothing here may be touched after that.
      std::lock_guard<std::mutex> guard(background_mutex_);
      --background_workers_;
      background_cv_.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> guard(background_mutex_);
    --background_workers_;
    return false;
  }
  return true;
}

bool VoiceToTextFeature::start() {
  if (recording_.load() && unlimited_mode_.load()) return stop_internal();
  return start_internal(false);
}

bool VoiceToTextFeature::stop() { return stop_internal(); }

bool VoiceToTextFeature::toggle() { return recording_.load() ? stop_internal() : start_internal(false); }

bool VoiceToTextFeature::start_unlimited() {
  if (recording_.load() && !unlimited_mode_.load()) return stop_internal();
  return start_internal(true);
}

bool VoiceToTextFeature::stop_unlimited() { return recording_.load() ? stop_internal() : false; }

bool VoiceToTextFeature::toggle_unlimited() { return recording_.load() ? stop_internal() : start_internal(true); }

bool VoiceToTextFeature::is_hold_mode_recording() const {
  return settings_.get_string("behavior.voice_to_text.recordingMode", "hold") == "hold";
}

std::string VoiceToTextFeature::current_action_name() const {
  return unlimited_mode_.load() ? "voice_to_text_unlimited" : "voice_to_text";
}

std::string VoiceToTextFeature::get_recordings_directory() const { return vtt_detail::recordings_directory(); }

void VoiceToTextFeature::initialize_upload_queue() { upload_queue_.initialize_stt_uploader(); }
void VoiceToTextFeature::shutdown_upload_queue() { upload_queue_.shutdown_stt_uploader(); }

void VoiceToTextFeature::clear_upload_queue() { upload_queue_.clear(); }

void VoiceToTextFeature::signed_in_account_changed() { upload_queue_.account_changed(); }

void VoiceToTextFeature::report_transcription_completion(const std::string& transcript, int audio_ms, int latency_ms,
                                                         const std::string& audio_path, bool no_store,
                                                         const std::string& account_id,
                                                         os::DeferredFileSyncs* later) {
  if (transcript.empty()) return;
  features::stt_uploader::SttUploadJob job;
  job.audio_path = audio_path;
  job.transcript = transcript;
  job.audio_ms = audio_ms;
  job.provider = "elevenlabs";
  job.model_id = "realtime_scribe";
  job.language = vtt_detail::extract_single_language(settings_);
  job.latency_ms = latency_ms;
  job.no_store = no_store;
  job.account_id = account_id;
  upload_queue_.upload_stt_audio_async(job, later);
}

int64_t VoiceToTextFeature::monotonic_now_ms() { return vtt_detail::monotonic_now_ms_internal(); }

int64_t VoiceToTextFeature::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zunt::mac
