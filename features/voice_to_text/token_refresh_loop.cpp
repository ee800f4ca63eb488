// Keeping the next dictation quick while none runs: the refresh loop keeps
// a fresh speech token at hand and the network paths warm, and the silent
// preflight keeps a connected session ready, its microphone off.

#include <algorithm>
#include <chrono>

#include "features/voice_to_text/dictation_language.h"
#include "features/voice_to_text/network_warmup.h"
#include "features/voice_to_text/speech_token_auth.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/logging.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

using support::logging::Level;

constexpr auto kRefreshLoopInterval = std::chrono::seconds(10);
constexpr auto kWarmupInterval = std::chrono::seconds(15);
constexpr auto kPreflightInterval = std::chrono::seconds(300);

void log_at(Level level, const char* tag, const std::string& message) {
  if (support::logging::should_log(level)) support::logging::write(level, tag, message);
}

// The age at which the loop replaces the prefetched token: the threshold
// setting, at least 20 s, and short of the hand-out limit by 5 s.
int refresh_limit_seconds(const SettingsStore& settings) {
  const int max_age = vtt_detail::clamped_prefetch_max_age_seconds(settings);
  const int threshold = settings.get_int("behavior.voice_to_text.prefetchTokenRefreshThresholdSeconds", 120);
  if (threshold < 20) return 20;
  return std::min(threshold, max_age - 5);
}

}  // namespace

void VoiceToTextFeature::prewarm_network_paths() {
  const std::optional<std::string> backend = entitlements_.get_backend_url();
  std::optional<std::string> commands = entitlements_.get_commands_url();
  if (!commands) commands = backend;
  if (!vtt_detail::begin_warmup()) return;
  // On a worker this feature waits for, through a copy of its client, so
  // that quitting (which cancels the client's requests) ends it at once.
  const HttpClient client = http_;
  auto work = [client, urls = vtt_detail::warmup_urls(backend, commands)] {
    try {
      vtt_detail::run_warmup(client, urls);
    } catch (...) {
      // Only a head start: whatever stops it changes nothing.
    }
    vtt_detail::end_warmup();
  };
  if (!spawn_background(std::move(work))) vtt_detail::end_warmup();
}

void VoiceToTextFeature::start_token_refresh_loop() {
  if (token_refresh_started_.exchange(true)) return;
  token_refresh_stop_ = false;
  std::lock_guard<std::mutex> guard(thread_join_mutex_);
  try {
    token_refresh_thread_ = std::thread([this] { run_token_refresh_loop(); });
  } catch (const std::system_error&) {
    // Without the loop a start fetches its own token.
    token_refresh_started_ = false;
    os::system_log("[VoiceToText] token refresh loop not started: no thread available");
  }
}

void VoiceToTextFeature::stop_token_refresh_loop() {
  {
    std::lock_guard<std::mutex> guard(token_refresh_mutex_);
    token_refresh_stop_ = true;
  }
  token_refresh_cv_.notify_all();
  // Joined outside the join mutex: the loop may be closing a session,
  // which joins the stream's threads under it.
  std::thread loop;
  {
    std::lock_guard<std::mutex> guard(thread_join_mutex_);
    loop = std::move(token_refresh_thread_);
  }
  if (loop.joinable()) loop.join();
  token_refresh_started_ = false;
}

void VoiceToTextFeature::run_token_refresh_loop() {
  using clock = std::chrono::steady_clock;
  if (vtt_detail::has_valid_auth_for_token_prefetch(settings_, entitlements_)) prefetch_elevenlabs_token();
  prewarm_network_paths();
  auto last_warmup = clock::now();
  auto last_preflight = clock::now();
  while (!token_refresh_stop_.load()) {
    if (monotonic_now_ms() >= token_prefetch_backoff_until_ms_.load()) {
      bool prefetch = false;
      {
        std::lock_guard<std::mutex> guard(prefetch_token_mutex_);
        if (prefetched_token_.empty()) {
          prefetch = true;
        } else {
          const auto age =
              std::chrono::duration_cast<std::chrono::seconds>(clock::now() - prefetched_token_time_).count();
          prefetch = age >= refresh_limit_seconds(settings_);
        }
      }
      if (prefetch) prefetch_elevenlabs_token();
      if (clock::now() - last_warmup >= kWarmupInterval) {
        prewarm_network_paths();
        last_warmup = clock::now();
      }
      if (session_needs_reconnect_.load() || clock::now() - last_preflight >= kPreflightInterval) {
        start_silent_stt_preflight();
        last_preflight = clock::now();
      }
    }
    // Only a stop ends the wait early: other wake-ups of this condition
    // variable (the idle monitor's) do not hurry the loop.
    std::unique_lock<std::mutex> lock(token_refresh_mutex_);
    token_refresh_cv_.wait_for(lock, kRefreshLoopInterval, [this] { return token_refresh_stop_.load(); });
  }
  token_refresh_started_ = false;
}

void VoiceToTextFeature::start_silent_stt_preflight() {
  if (recording_.load() || !vtt_detail::has_valid_auth_for_token_prefetch(settings_, entitlements_)) return;
  bool has_session = false;
  {
    std::lock_guard<std::mutex> guard(streaming_mutex_);
    has_session = streaming_state_ != nullptr;
  }
  if (has_session && is_session_socket_connected() && !session_needs_reconnect_.load()) return;
  log_at(Level::INFO, "Warmup", "Starting silent speech preflight");
  const std::string language = vtt_detail::extract_single_language(settings_);
  const bool no_store = settings_.get_bool("privacy.noStorage", false);
  std::string token = get_prefetched_token();
  if (token.empty()) token = fetch_elevenlabs_token();
  if (token.empty()) {
    session_needs_reconnect_ = true;
    os::system_log("[STT_DIAG] silent_preflight_skip reason=no_token");
    log_at(Level::WARN, "Warmup", "Silent speech preflight skipped because no token was available");
    return;
  }

  // From here on the preflight works on the session a start would use:
  // the two take turns, and a start that came first wins.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (recording_.load()) {
    os::system_log("[STT_DIAG] silent_preflight_skip reason=recording_started");
    return;
  }
  if (const auto held = current_session(); held && held->held_by_stop != 0) {
    // A stop still waits for its words on it; the next start or preflight
    // replaces it once the stop is done.
    os::system_log("[STT_DIAG] silent_preflight_skip reason=stop_in_flight");
    return;
  }
  if (!create_streaming_session(no_store)) {
    session_needs_reconnect_ = true;
    os::system_log("[STT_DIAG] silent_preflight_failed reason=session_create");
    log_at(Level::WARN, "Warmup", "Silent speech preflight failed during session creation");
    return;
  }
  // The microphone is not live for a session nobody records into.
  stop_capture_engine();
  const auto session = current_session();
  if (!connect_streaming_websocket(session, token, language)) {
    os::system_log("[STT_DIAG] silent_preflight_failed reason=ws_connect");
    log_at(Level::WARN, "Warmup", "Silent speech preflight failed during websocket connect");
    close_streaming_session();
    session_language_.clear();
    session_last_used_ = {};
    session_needs_reconnect_ = true;
    return;
  }
  stop_receive_loop(*session, false);
  session_language_ = language;
  session_last_used_ = std::chrono::steady_clock::now();
  session_needs_reconnect_ = false;
  start_idle_session_monitor();
  const std::string shown = language.empty() ? "auto" : language;
  os::system_log("[STT_DIAG] silent_preflight_ok language=", os::escape_for_log(shown));
  log_at(Level::INFO, "Warmup", "Silent speech preflight ready language=" + shown);
}

void VoiceToTextFeature::drop_account_session() {
  upload_queue_.account_changed();
  {
    std::lock_guard<std::mutex> guard(prefetch_token_mutex_);
    prefetched_token_.clear();
  }
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  const auto session = current_session();
  if (recording_.load() || (session && session->held_by_stop != 0)) {
    // The running recording, or a stop still waiting for its words, keeps
    // its session to the end; it is not kept for the next one.
    session_needs_reconnect_ = true;
    return;
  }
  close_streaming_session();
  session_language_.clear();
  session_last_used_ = {};
  session_needs_reconnect_ = false;
}

}  // namespace zunt::mac
