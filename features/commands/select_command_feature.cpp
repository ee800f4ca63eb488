/*
 * Lets the user pick a smart command by voice for the current selection. start either ends a
 * running recording, or captures the selection, opens a VoiceCommandCapture and hands it to a
 * monitor thread. run_monitor waits for the recording to end, closes the microphone and clears
 * capture_ and recording_. process_voice_command then transcribes the audio, maps the transcript
 * to a command (or the configured default) and runs it through SmartCommandsFeature. capture_, the
 * callback and the starter are shared between threads under mutex_, while recording_ is an atomic
 * read without the lock.
 */
#include "features/commands/select_command_feature.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "desktop/selection_service.h"
#include "features/shared/feature_events.h"
#include "features/commands/command_name.h"
#include "features/commands/smart_commands_feature.h"
#include "features/commands/voice_command_capture.h"
#include "features/commands/voice_command_phrases.h"
#include "features/commands/voice_command_upload.h"
#include "os/system_log.h"
#include "support/settings_store.h"
#include "support/thread_manager.h"

namespace zunt::mac {
namespace {

using features::select_command::VoiceCommandCapture;
using namespace features::smart_commands;
using features::action_complete_event;
using features::overlay_state_event;
using Clock = std::chrono::steady_clock;

constexpr const char* kAction = "select_command";
constexpr std::size_t kMinSelectionChars = 3;
// A selection the application was still settling gets one more look.
constexpr auto kCaptureRetryPause = std::chrono::milliseconds(15);
// 200 ms of 16 kHz 16-bit audio: anything shorter holds no command.
constexpr std::size_t kMinSpeechBytes = 6400;

// The default monitor-thread starter, also restored when a test passes an empty starter.
void spawn_registered(std::function<void()> work) { support::ThreadManager::instance().spawn(std::move(work)); }

}  // namespace

SelectCommandFeature::SelectCommandFeature(SettingsStore& settings, EntitlementsClient& entitlements,
                                           HttpClient& http, SelectionService& selection,
                                           SmartCommandsFeature& smart_commands)
    : settings_(settings),
      entitlements_(entitlements),
      http_(http),
      selection_(selection),
      smart_commands_(smart_commands),
      thread_starter_(spawn_registered) {}

SelectCommandFeature::~SelectCommandFeature() {
  // capture_ is copied out under the lock so that stop runs without holding mutex_, which the
  // level callback takes through emit.
  std::shared_ptr<Capture> running;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    running = capture_;
  }
  if (!running) return;
  running->request_stop();
  running->stop();
}

void SelectCommandFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void SelectCommandFeature::set_thread_starter_for_testing(ThreadStarter starter) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An empty starter restores the default rather than leaving nothing to call.
  thread_starter_ = starter ? std::move(starter) : ThreadStarter(spawn_registered);
}

void SelectCommandFeature::emit(const nlohmann::json& message) {
  FeatureMessageCallback callback;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    callback = callback_;
  }
  // Outside the lock: the sink may come back into the feature.
  if (callback) callback(message);
}

void SelectCommandFeature::fail(const std::string& message, const std::string& reason) {
  emit(action_complete_event({kAction, false, message, reason, 0, 0}));
  emit(overlay_state_event("error", reason));
}

std::string SelectCommandFeature::match_command(const std::string& transcript) const {
  return match_spoken_command(transcript);
}

void SelectCommandFeature::start() {
  // recording_ is true only from the moment capture_ is published until run_monitor sees the
  // recording end. A press during processing therefore starts a new utterance instead of stopping
  // anything.
  if (recording_.load()) {
    os::system_log("[SelectCommand] hotkey pressed again -> stop early");
    std::lock_guard<std::mutex> guard(mutex_);
    // The monitor may already have reset capture_; the null check covers that race.
    if (capture_) capture_->request_stop();
    return;
  }

  SelectionResult selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  if (!selection.ok) {
    std::this_thread::sleep_for(kCaptureRetryPause);
    selection = selection_.capture_selected_text_for_action_with_min_chars(kMinSelectionChars);
  }
  if (!selection.ok) {
    fail("Select text first", "selection_missing");
    return;
  }
  emit(overlay_state_event("initializing"));

  auto capture = std::make_shared<VoiceCommandCapture>();
  // The level callback runs on the audio thread and drops levels while recording_ is false, so no
  // level event comes before "recording" or after the monitor clears the flag.
  const bool started = capture->start([this](float level) {
    if (!recording_.load()) return;
    emit({{"type", "OVERLAY_AUDIO_LEVEL"}, {"payload", {{"level", static_cast<double>(level)}}}});
  });
  if (!started) {
    fail("Microphone unavailable", "mic_unavailable");
    return;
  }
  ThreadStarter starter;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    capture_ = capture;
    starter = thread_starter_;
  }
  // Set only after capture_ is published under the lock, so a second press that sees recording_
  // can reach the capture to stop it.
  recording_ = true;
  emit(overlay_state_event("recording"));
  os::system_log("[SelectCommand] recording started");

  const std::size_t selection_chars = selection.text.size();
  try {
    // The lambda holds its own shared_ptr, keeping the capture alive for the monitor even after
    // capture_ is reset.
    starter([this, capture, selection_chars] { run_monitor(capture, selection_chars); });
  } catch (const std::system_error& error) {
    // Nobody would ever end this recording: close the microphone now.
    os::system_log("[SelectCommand] monitor thread could not be started: ", os::escape_for_log(error.what()));
    capture->stop();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Cleared only if capture_ still holds this capture, as run_monitor does.
      if (capture_ == capture) capture_.reset();
    }
    recording_ = false;
    fail("Command failed", "command_failed");
  }
}

void SelectCommandFeature::run_monitor(const std::shared_ptr<Capture>& capture, std::size_t selection_chars) {
  // Blocks until the maximum length, silence after speech, or request_stop ends the recording.
  const VoiceCommandCapture::Ending ending = capture->wait_for_end();
  switch (ending.why) {
    case VoiceCommandCapture::End::max_length:
      os::system_log("[SelectCommand] max recording time reached");
      break;
    case VoiceCommandCapture::End::silence:
      os::system_log("[SelectCommand] silence detected (", ending.silence_ms, "ms)");
      break;
    case VoiceCommandCapture::End::stop_requested:
      break;
  }
  // The microphone is closed while recording_ is still true, so a press arriving meanwhile only
  // requests a stop again instead of opening a second capture.
  capture->stop();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The comparison keeps this thread from clearing a capture it does not own.
    if (capture_ == capture) capture_.reset();
  }
  recording_ = false;
  os::system_log("[SelectCommand] recording stopped, processing voice command");
  emit(overlay_state_event("processing"));
  // take_pcm moves the audio out. Processing runs on this monitor thread after recording_ is
  // false, so a new utterance may start while it blocks on the network.
  process_voice_command(capture->take_pcm(), selection_chars);
}

void SelectCommandFeature::process_voice_command(std::vector<std::uint8_t> pcm, std::size_t selection_chars) {
  const Clock::time_point began = Clock::now();
  // 6399 bytes, just under 200 ms, fails as "No speech heard" without an upload.
  if (pcm.size() < kMinSpeechBytes) {
    os::system_log("[SelectCommand] audio too short (", pcm.size(), " bytes)");
    fail("No speech heard", "empty_transcript");
    return;
  }
  const std::string transcript =
      features::select_command::transcribe_voice_command(settings_, entitlements_, http_, pcm);
  if (transcript.empty()) {
    os::system_log("[SelectCommand] transcription returned empty");
    fail("No speech heard", "empty_transcript");
    return;
  }
  os::system_log("[SelectCommand] transcript: \"", os::escape_for_log(transcript), "\"");

  std::string command = match_command(transcript);
  if (command.empty()) {
    command = settings_.get_string("behavior.select_command.defaultCommand", "clean");
    os::system_log("[SelectCommand] no command matched, using default: ", os::escape_for_log(command));
  } else {
    os::system_log("[SelectCommand] matched command: ", command);
  }
  // "Translate to German" means German, whatever the setting's language.
  std::optional<std::string> language;
  // Only translate gets a spoken target language; other commands pass no language.
  if (normalize_command_name(command) == "translate") language = spoken_target_language(transcript);

  // The logged latency covers transcription and matching only, not the recording.
  const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  os::system_log("[SelectCommand] executing command \"", os::escape_for_log(command), "\" on ", selection_chars,
                 " chars (latency so far: ", latency_ms, "ms)");
  // From here the smart commands feature reports the outcome; this feature emits nothing more for
  // the run.
  smart_commands_.execute_command(command, language);
}

}  // namespace zunt::mac
