// Starting a dictation: the refusals and the cool-down, the reuse of a kept
// session, the capture that starts before the connection, and the
// background step that fetches the speech token and connects.

#include <cctype>
#include <chrono>

#include "desktop/exe_name_normalization.h"
#include "features/voice_to_text/dictation_language.h"
#include "features/voice_to_text/streaming_state.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "features/shared/wav_file.h"
#include "os/system_log.h"
#include "support/settings_store.h"

namespace zunt::mac {

namespace {

// After a failed start, further starts are refused this long, so that a
// user hammering the hotkey against a dead connection does not open the
// microphone again and again.
constexpr int64_t kStartCooldownMs = 1500;
// A kept session older than this is not trusted for a new recording.
constexpr auto kSessionReuseLimit = std::chrono::seconds(21601);

const char* mode_label_of(bool unlimited) { return unlimited ? "unlimited" : "standard"; }

// A start that fails inside this program (no temporary folder, no thread)
// is neither the connection's fault nor the microphone's: it gets the
// error texts' general row.
constexpr const char* kInternalStartFailure = "start_failed";

}  // namespace

bool VoiceToTextFeature::should_block_start() {
  const int64_t remaining = start_cooldown_until_ms_.load() - monotonic_now_ms();
  if (remaining <= 0) return false;
  os::system_log_to_stdout("[VoiceToText] start blocked by cooldown (", remaining, "ms remaining)");
  emit_overlay_error("session_init_failed");
  emit_recording_state("idle");
  return true;
}

bool VoiceToTextFeature::start_internal(bool unlimited) {
  // Held for the whole start: a worker of an older recording that fails
  // meanwhile must see this start's generation, not tear it down.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (should_block_start()) return false;
  if (recording_.exchange(true)) return false;

  const int64_t t0 = monotonic_now_ms();
  const char* mode_label = mode_label_of(unlimited);
  os::system_log("[STT_DIAG] start_request mode=", mode_label);
  const uint64_t generation = ++session_generation_;
  unlimited_mode_ = unlimited;
  // An older stop may still be at work; this recording has no stop yet.
  stop_requested_ = false;
  // A stop still waiting for its final answer keeps its session (also when
  // this start fails); this recording gets a session of its own.
  detach_session_held_by_stop_locked();

  recording_path_ = vtt_detail::make_recording_path();
  recording_started_ms_ = now_ms();
  last_timer_seconds_ = -1;
  audio_level_ = 0.0f;
  if (recording_path_.empty()) {
    // Without a temporary folder the recording cannot be kept; refuse the
    // start rather than record what would be lost.
    os::system_log("[STT_DIAG] start_failed reason=recording_path mode=", mode_label);
    emit_recording_state("initializing");
    tear_down_start_locked(kInternalStartFailure);
    return false;
  }
  capture_recording_app_context();
  emit_recording_state("initializing");
  start_token_refresh_loop();

  const std::string language = vtt_detail::extract_single_language(settings_);
  const bool no_store = settings_.get_bool("privacy.noStorage", false);
  prewarm_network_paths();
  stop_idle_session_monitor();

  std::shared_ptr<VoiceToTextStreamingState> session = current_session();
  bool need_connect = true;
  bool reused = false;
  if (session) {
    const auto now = std::chrono::steady_clock::now();
    const bool used = session_last_used_ != std::chrono::steady_clock::time_point{};
    const auto idle = used ? now - session_last_used_ : std::chrono::steady_clock::duration(kSessionReuseLimit);
    if (session_language_ != language || !used || idle >= kSessionReuseLimit) {
      os::system_log("[STT_DIAG] session_reuse_skip reason=",
                     session_language_ == language ? "idle_timeout" : "language_mismatch",
                     " idle_s=", std::chrono::duration_cast<std::chrono::seconds>(idle).count());
      close_streaming_session();
    } else {
      session->no_store = no_store;
      // The last recording's loop, asked to stop when the session was kept,
      // is gone before its stream state is reset: it cannot answer into
      // this recording's.
      stop_receive_loop(*session, false);
      // What the previous recording's stream said is not this one's.
      reset_stream_transcript_state(*session);
      if (!restart_capture_engine()) {
        os::system_log("[STT_DIAG] session_reuse_restart_failed");
        close_streaming_session();
      } else {
        const bool connected = is_session_socket_connected();
        session->connecting = !connected;
        session_needs_reconnect_ = !connected;
        session_language_ = language;
        session_last_used_ = now;
        if (connected) {
          start_receive_loop(*session);
          os::system_log("[STT_DIAG] session_reuse_connected");
        } else {
          os::system_log("[STT_DIAG] session_reuse_reconnect");
        }
        need_connect = !connected;
        reused = true;
      }
    }
    if (!reused) {
      session_language_.clear();
      session_last_used_ = {};
      session_needs_reconnect_ = false;
    }
  }
  if (!reused) {
    close_streaming_session();
    if (!create_streaming_session(no_store)) {
      close_streaming_session();
      start_cooldown_until_ms_ = monotonic_now_ms() + kStartCooldownMs;
      recording_ = false;
      // Every way a session fails before it has a socket is the
      // microphone's: permission, device, or the engine.
      emit_overlay_error("mic_unavailable");
      emit_recording_state("idle");
      os::system_log("[STT_DIAG] start_failed reason=mic_unavailable mode=", mode_label);
      return false;
    }
    session = current_session();
    session->connecting = true;
    session_language_ = language;
    session_last_used_ = std::chrono::steady_clock::now();
    session_needs_reconnect_ = false;
    os::system_log("[STT_DIAG] session_capture_ready");
  }

  start_auto_commit_timer();
  try {
    start_metering();
  } catch (const std::system_error&) {
    os::system_log("[STT_DIAG] start_failed reason=metering_thread mode=", mode_label);
    tear_down_start_locked(kInternalStartFailure);
    return false;
  }
  emit_recording_state("recording");
  os::system_log("[STT_DIAG] start_capture_ready mode=", mode_label, " latency_ms=", monotonic_now_ms() - t0);

  if (need_connect) {
    const std::string mode(mode_label);
    if (!spawn_background([this, generation, session, t0, mode, language] {
          run_connect(generation, session, t0, mode, language);
        })) {
      os::system_log("[STT_DIAG] start_failed reason=connect_thread mode=", mode_label);
      tear_down_start_locked(kInternalStartFailure);
      return false;
    }
  } else {
    os::system_log("[STT_DIAG] start_ready mode=", mode_label, " latency_ms=", monotonic_now_ms() - t0,
                   " reused_session=1");
  }
  return true;
}

void VoiceToTextFeature::run_connect(uint64_t generation, const std::shared_ptr<VoiceToTextStreamingState>& session,
                                     int64_t start_ms, const std::string& mode_label, const std::string& language) {
  // The connect is this recording's while the session is its own: a
  // closed session (a failed start, sign-out) takes no connection, and a
  // kept one a newer recording reuses gets that recording's connect. A
  // session a newer start has left to this recording's stop is still
  // connected: the stop waits for its words.
  const auto still_wanted = [&] {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    return !session->socket->is_closed() && (generation_holds(generation) || session->detached.load());
  };
  try {
    if (still_wanted()) {
      const int64_t fetch_started = monotonic_now_ms();
      std::string token = get_prefetched_token();
      const bool prefetched = !token.empty();
      if (!prefetched) {
        session->awaiting_token = true;
        token = fetch_elevenlabs_token();
        session->awaiting_token = false;
      }
      os::system_log("[STT_DIAG] token_fetch source=", prefetched ? "prefetch" : "network",
                     " success=", token.empty() ? 0 : 1, " latency_ms=", monotonic_now_ms() - fetch_started);
      if (!still_wanted()) {
        // A newer recording has the session now.
      } else if (token.empty()) {
        record_token_prefetch_failure("start_token_fetch_failed");
        mark_stream_failed(*session, "token_fetch_failed");
        if (tear_down_start(generation, "token_fetch_failed")) {
          os::system_log("[STT_DIAG] start_failed reason=token_fetch_failed mode=", mode_label);
        }
      } else {
        token_prefetch_failures_ = 0;
        token_prefetch_backoff_until_ms_ = 0;
        if (connect_streaming_websocket(session, token, language)) {
          start_cooldown_until_ms_ = 0;
          {
            std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
            if (current_session() == session) {
              session_last_used_ = std::chrono::steady_clock::now();
              session_needs_reconnect_ = false;
            }
          }
          os::system_log("[STT_DIAG] start_ready mode=", mode_label, " latency_ms=", monotonic_now_ms() - start_ms);
        } else {
          if (still_wanted()) mark_stream_failed(*session, "session_init_failed");
          if (tear_down_start(generation, "session_init_failed")) {
            os::system_log("[STT_DIAG] start_failed reason=session_init_failed mode=", mode_label);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    os::system_log("[VoiceToText] async session connect failed: ", os::escape_for_log(e.what()));
    if (still_wanted()) mark_stream_failed(*session, "session_init_failed");
    tear_down_start(generation, "session_init_failed");
  } catch (...) {
    os::system_log("[VoiceToText] async session connect failed: unknown exception");
    if (still_wanted()) mark_stream_failed(*session, "session_init_failed");
    tear_down_start(generation, "session_init_failed");
  }
  if (still_wanted()) end_session_connecting(*session);
}

bool VoiceToTextFeature::tear_down_start(uint64_t generation, const std::string& code) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  if (!generation_holds(generation) || stop_requested_.load() || !recording_.load()) return false;
  tear_down_start_locked(code);
  return true;
}

void VoiceToTextFeature::tear_down_start_locked(const std::string& code) {
  start_cooldown_until_ms_ = monotonic_now_ms() + kStartCooldownMs;
  recording_ = false;
  stop_metering();
  stop_capture_engine();
  close_streaming_session();
  session_language_.clear();
  session_last_used_ = {};
  unlimited_mode_ = false;
  emit_overlay_error(code);
  emit_recording_state("idle");
}

void VoiceToTextFeature::mark_stream_failed(VoiceToTextStreamingState& session, const std::string& code) {
  {
    std::lock_guard<std::mutex> guard(transcript_mutex_);
    StreamTranscriptState& stream = session.transcript;
    stream.error = true;
    if (stream.error_message.empty()) stream.error_message = code.empty() ? "session_init_failed" : code;
    stream.commit_in_flight = false;
  }
  transcript_cv_.notify_all();
}

void VoiceToTextFeature::capture_recording_app_context() {
  vtt_detail::ForegroundAppContext context = vtt_detail::get_foreground_app_context();
  if (vtt_detail::is_ondrix_runtime_exe_name(context.exe_name)) context = {};
  recording_app_context_ = std::move(context);
}

void VoiceToTextFeature::refresh_recording_app_context() {
  const vtt_detail::ForegroundAppContext old = recording_app_context_;
  const vtt_detail::ForegroundAppContext current = vtt_detail::get_foreground_app_context();
  if (current.exe_name.empty() && current.window_title.empty() && current.url_host.empty()) return;
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const bool same_app = !old.exe_name.empty() && !current.exe_name.empty() && lower(old.exe_name) == lower(current.exe_name);
  // A recording started in another real application is dictated into that
  // one, whatever has come to the front since.
  if (old.exe_name.empty() || vtt_detail::is_ondrix_runtime_exe_name(old.exe_name) || same_app) {
    const bool ours = vtt_detail::is_ondrix_runtime_exe_name(current.exe_name);
    if (!ours && !current.exe_name.empty()) recording_app_context_.exe_name = current.exe_name;
    if (!ours && !current.window_title.empty()) recording_app_context_.window_title = current.window_title;
    if (!ours && !current.url_host.empty()) recording_app_context_.url_host = current.url_host;
  }
  const auto& now = recording_app_context_;
  os::system_log_to_stdout("[VoiceToText] Refreshed context at cleanup: exe=", old.exe_name, " -> ", now.exe_name,
                           ", title=", old.window_title, " -> ", now.window_title,
                           ", url_host=", old.url_host.empty() ? "<none>" : old.url_host, " -> ",
                           now.url_host.empty() ? "<none>" : now.url_host);
}

}  // namespace zunt::mac
