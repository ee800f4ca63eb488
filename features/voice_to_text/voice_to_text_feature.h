#pragma once
// Dictation: record while the hotkey is held (or toggled), stream the audio
// for transcription, clean the transcript up and put it into the focused
// application.
//
// One feature lives for the whole run of the program. Every result leaves
// through the message callback, as a JSON object {"type", "payload"}, on
// whichever of the feature's threads produced it (the caller of `start`, the
// connect and stop workers, the metering thread).
//
// The microphone records before the realtime connection is open: a start
// opens the capture at once, and audio captured meanwhile waits in the
// session's pre-session buffer (at most 1 MiB) until the socket takes it. A
// finished session is kept for the next recording in the same language.
//
// Dictations may overlap: a start while an older stop still waits for the
// answer to its final commit leaves that session to the stop and opens a
// new one. The older stop still places its text (pasted when the
// application it was dictated into is in front, else on the pasteboard),
// before the newer one's, keeps it in the history and queues its report;
// its states, overlay messages and result are left out while a newer
// recording owns the views.
//
// Threads and locks. The public operations may be called from any thread.
// `lifecycle_mutex_` serialises the transitions of a recording (start,
// stop, the teardown of a failed start, destruction), so that a worker of
// an older recording can never act on a newer one. Sessions are shared
// (a stop holds its own), so none is freed under a commit that uses it.
// Below lifecycle_mutex_, held only briefly and never two at once:
// `streaming_mutex_` (reading or swapping the current session),
// `transcript_mutex_` (the stream state of every session),
// `thread_join_mutex_` (joining the member threads and the sessions'
// receive loops). The paste keeps its dictation under lifecycle_mutex_ as
// well: the history's locks and the upload queue's are taken below it, and
// neither ever waits for the feature. What an older recording may show the
// user is told apart by `session_generation_`, which every start
// increments.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "desktop/foreground_app_context.h"
#include "features/feature_services.h"
#include "features/voice_to_text/overlay_text_relay.h"
#include "features/voice_to_text/realtime_frames.h"
#include "features/voice_to_text/recording_history.h"
#include "features/voice_to_text/upload_queue.h"
#include "os/websocket_task.h"

namespace os {
class DeferredFileSyncs;
}  // namespace os

namespace zunt::mac {

struct VoiceToTextStreamingState;
struct RealtimeSocketSlot;
struct StopJob;
struct StopTicket;
namespace vtt_detail {
struct CommitSend;
}  // namespace vtt_detail

class VoiceToTextFeature {
 public:
  // Starts the background work that keeps the first dictation quick. Throws
  // std::system_error when a thread cannot be started.
  VoiceToTextFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                     SelectionService& selection);
  // Ends a running recording, closes the session, and waits for the
  // feature's own background work before anything it uses is freed.
  ~VoiceToTextFeature();
  VoiceToTextFeature(const VoiceToTextFeature&) = delete;
  VoiceToTextFeature& operator=(const VoiceToTextFeature&) = delete;

  // Installed once, before the first recording.
  void set_message_callback(FeatureMessageCallback callback);

  // Each returns whether it started (or stopped) a recording. A start
  // during a standard recording is refused; one during an unlimited
  // recording stops it, and `start_unlimited` during a standard one stops
  // that.
  bool start();
  bool stop();
  bool toggle();
  bool start_unlimited();
  bool stop_unlimited();
  bool toggle_unlimited();

  bool is_recording() const { return recording_.load(); }
  bool is_unlimited_mode() const { return recording_.load() && unlimited_mode_.load(); }
  // Whether the recording mode setting is hold; says nothing of a recording.
  bool is_hold_mode_recording() const;
  // "voice_to_text_unlimited" after an unlimited start, else "voice_to_text".
  std::string current_action_name() const;

  // The dictation history of the account signed in now (or of no account),
  // newest first, at most 20 entries. Follows an account change made since
  // the last call by reading that account's file.
  std::vector<RecordingHistoryEntry> get_history() const;
  // Re-reads the current account's history from its file, also when the
  // account has not changed: after the local data reset removed the files,
  // the list in memory is forgotten rather than written back later.
  void reload_history();
  // Puts a final text first in the history and stores the list. For the
  // stop pipeline, just before the text goes to the application, which
  // must not wait for the disk: it passes `later` and syncs the file after
  // the paste (see os::DeferredFileSyncs). Takes the history's locks only.
  void push_history(const std::string& text, int duration_ms, os::DeferredFileSyncs* later = nullptr);
  // Forgets what belongs to the signed-in account: the prefetched speech
  // token and the session kept for the next dictation (a running recording
  // keeps its session to its end); queued reports are judged against the
  // account the settings name now (see `signed_in_account_changed`). For
  // sign-out, an account switch and the local data reset.
  void drop_account_session();
  // For the local data reset: forgets every queued report, deleting its
  // manifest and recording.
  void clear_upload_queue();
  // The settings now say who is signed in: once they are loaded at start,
  // and after each sign-in. Until the first call no queued report is sent
  // or dropped, since nobody's account is known yet.
  void signed_in_account_changed();

  // Captured audio still waiting for the realtime socket to open.
  uint64_t pre_session_audio_bytes_pending() const;
  // Where the WAV recordings are written; empty when the temporary folder
  // cannot be found.
  std::string get_recordings_directory() const;

  // In place of the safety timeout's 15 s (30 s unlimited), for the stops
  // that begin from now on; zero goes back to those.
  void set_safety_timeout_for_testing(std::chrono::milliseconds timeout) {
    safety_timeout_for_testing_ms_ = timeout.count();
  }
  // Until the idle monitor has found the kept session dead.
  bool wait_for_reconnect_mark_for_testing(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(idle_monitor_mutex_);
    return idle_monitor_cv_.wait_for(lock, timeout, [this] { return session_needs_reconnect_.load(); });
  }
  // Until what failed on the stream mentions `part` (a cause the receive
  // loop learns replaces what a failed send wrote before it).
  bool wait_for_stream_error_for_testing(const std::string& part, std::chrono::milliseconds timeout);
  // The reports of finished dictations waiting to be sent.
  features::stt_uploader::UploadQueue& upload_queue_for_testing() { return upload_queue_; }
  // What failed on the stream of this recording; empty while nothing has.
  std::string stream_error_for_testing() const;

 private:
  // Start side.
  bool start_internal(bool unlimited);
  bool should_block_start();
  // Connects the recording's own session; a newer start leaves it to the
  // recording's stop, which still needs it.
  void run_connect(uint64_t generation, const std::shared_ptr<VoiceToTextStreamingState>& session, int64_t start_ms,
                   const std::string& mode_label, const std::string& language);
  // Ends a start that failed after it had begun recording: the microphone
  // is released and the user told why. Only for the recording of
  // `generation`, and only while no stop has taken it over.
  bool tear_down_start(uint64_t generation, const std::string& code);
  void tear_down_start_locked(const std::string& code);
  void mark_stream_failed(VoiceToTextStreamingState& session, const std::string& code);
  void capture_recording_app_context();
  // Under lifecycle_mutex_.
  void refresh_recording_app_context();
  bool generation_holds(uint64_t generation) const { return session_generation_.load() == generation; }

  // Stop side.
  bool stop_internal();
  void run_stop_worker(StopJob& job);
  // The pipeline proper; may throw, which run_stop_worker reports.
  void process_stop(StopJob& job);
  // Both connecting waits of the profile, cut short by the connection's
  // end or its failure.
  void wait_for_connection(VoiceToTextStreamingState& session, int64_t first_ms, int64_t second_ms);
  void join_stopped_auto_commit_timer();
  // Under lifecycle_mutex_: keeps the session for the next recording when
  // nothing of this one is still on its way, else closes it. A kept session
  // is watched by the idle monitor from here when `watch`; otherwise its
  // stop starts the monitor later (watch_kept_session).
  void keep_or_close_session_locked(bool no_store, bool log, bool watch = true);
  // A commit unanswered, audio sent but not committed, or a failed stream.
  bool session_has_outstanding_work(const VoiceToTextStreamingState& session) const;
  void close_kept_session_locked();
  // Under lifecycle_mutex_, for a hold too short to transcribe whose audio
  // the service has but has not committed: commits it on a worker and keeps
  // the session once the answer is in (closes it when none comes). False,
  // with nothing started, when the session is not in that state.
  bool settle_short_hold_locked(const std::shared_ptr<VoiceToTextStreamingState>& session, uint64_t generation,
                                bool no_store);
  // The stop of `generation` is done with its session's stream: the
  // session is kept or closed when it is still the current one, closed
  // when a newer recording has detached it. Only the first call of a stop
  // acts.
  void release_stop_session(const std::shared_ptr<VoiceToTextStreamingState>& session, uint64_t generation,
                            bool no_store, bool log, bool watch = true);
  // Starts the idle monitor on the session the job's stop kept, once, while
  // no newer recording has started: the stop worker does this after its
  // text is out, so that the paste does not wait for a new thread.
  void watch_kept_session(StopJob& job);
  // Under lifecycle_mutex_: a start while a stop still needs the current
  // session leaves it to that stop.
  void detach_session_held_by_stop_locked();
  // How the stream of the recording ended, read once its final transcript
  // is in: a final commit still unanswered, or a connection still opening,
  // counts as failed from here on.
  struct StreamOutcome {
    bool failed = false;
    bool opened = false;
    std::string message;
  };
  StreamOutcome stream_outcome_after_finalize(VoiceToTextStreamingState& session);
  // Runs `report` under lifecycle_mutex_ only while the job's recording is
  // still the current one and its safety timeout has not ended it.
  bool while_current(const StopJob& job, const std::function<void()>& report);
  // Places the text (pasted, or left on the pasteboard). `keep` runs once
  // on every path, before anything is placed: for a paste on the main
  // thread, within the pause before Command+V, holding lifecycle_mutex_.
  void output_text(StopJob& job, const vtt_detail::ForegroundAppContext& target, const std::string& text, bool paste,
                   bool& placed, bool& dropped, const std::function<void()>& keep);
  // Texts reach the application in the order they were dictated: a stop
  // waits until every older stop has placed its text or given up.
  bool output_turn_is_ours(const StopJob& job);
  bool output_turn_is_ours_locked(const StopJob& job) const;
  void wait_for_output_turn(const StopJob& job);
  void end_output_turn(const StopJob& job);
  void report_stop_failure(const StopJob& job, const std::string& code, const char* reason, int64_t latency_ms,
                           int64_t total_ms, const nlohmann::json& extra = nlohmann::json::object());
  void send_action_complete(const StopJob& job, bool success, const char* reason, int64_t latency_ms,
                            int64_t total_ms, const nlohmann::json& extra = nlohmann::json::object());
  // Where the upload queue takes the recording (WAV and manifest on disk).
  // A text is stored before it is placed, so that a crash at any moment
  // after the paste loses neither the report nor the recording.
  // `discarded`: the recording must not be kept (blocked, paused, empty).
  void store_recording(const StopJob& job, const std::string& text, int64_t latency_ms, bool discarded);
  // The recording's WAV, unless it must not be kept; its path, or "" when
  // none was written.
  std::string write_recording(const StopJob& job, bool discarded);
  // A stop that places nothing: its recording is stored and its output turn
  // given up before any result message, so a newer stop need not wait.
  void hand_over_recording(const StopJob& job, const std::string& text, int64_t latency_ms, bool discarded);
  void start_safety_timeout(const std::shared_ptr<StopTicket>& ticket, uint64_t generation,
                            std::chrono::milliseconds timeout);
  void finish_stop_ticket(StopTicket& ticket);
  // The pause between a result and "idle"; cut short at shut-down.
  void pause_before_idle();

  // Microphone capture and the streaming session.
  bool create_streaming_session(bool no_store);
  std::shared_ptr<VoiceToTextStreamingState> current_session() const;
  void close_streaming_session();
  // Joins the session's receive loop and closes it (see
  // release_streaming_state); for a session the feature no longer holds.
  void close_session(const std::shared_ptr<VoiceToTextStreamingState>& session);
  bool restart_capture_engine();
  void stop_capture_engine();
  bool install_tap_and_start(VoiceToTextStreamingState& state, std::string& error);
  void on_captured_buffer(VoiceToTextStreamingState* state, const void* samples, uint32_t frames);
  void handle_audio_chunk(VoiceToTextStreamingState* state, std::vector<uint8_t>& chunk);
  bool flush_recording_to_wav();
  void start_metering();
  void stop_metering();
  void run_metering();

  // The realtime stream.
  void reset_stream_transcript_state(VoiceToTextStreamingState& session);
  bool is_session_socket_connected();
  bool connect_streaming_websocket(const std::shared_ptr<VoiceToTextStreamingState>& session,
                                   const std::string& token, const std::string& language);
  void end_session_connecting(VoiceToTextStreamingState& session);
  // On the session's queue.
  void send_or_hold_audio(VoiceToTextStreamingState* state, const std::vector<uint8_t>& chunk);
  void flush_pre_session_audio(VoiceToTextStreamingState* state, const std::shared_ptr<os::WebSocketTask>& task);
  bool send_audio_chunk(VoiceToTextStreamingState* state, const std::vector<uint8_t>& chunk);
  bool send_commit(VoiceToTextStreamingState& session, bool final);
  // On the session's queue, for the stop: hands the final commit to the
  // socket right behind the recording's last audio, without waiting for
  // the send. Null, with nothing changed, when the session is connecting,
  // has a commit in flight or has failed: the stop worker's own commit then
  // deals with that.
  std::shared_ptr<vtt_detail::CommitSend> start_final_commit_on_queue(VoiceToTextStreamingState& session);
  // Waits for a commit's send; marks the stream failed when a connected
  // socket did not take it. True when it went out.
  bool finish_commit(VoiceToTextStreamingState& session, const vtt_detail::CommitSend& commit, bool final);
  bool flush_pending_audio_on_stop(VoiceToTextStreamingState& session, int32_t wait_ms, bool* new_commit_arrived);
  std::string build_transcript_from_segments_and_partial(const VoiceToTextStreamingState& session) const;
  std::string finalize_streaming_transcript(VoiceToTextStreamingState& session, int32_t budget_ms);
  // Starting a loop joins the session's earlier one first.
  void start_receive_loop(VoiceToTextStreamingState& session);
  void stop_receive_loop(VoiceToTextStreamingState& session, bool cancel_task);
  // The same without waiting for the loop to end: for a session kept for
  // the next recording, whose start (or close) joins the loop.
  void ask_receive_loop_to_stop(VoiceToTextStreamingState& session);
  // What one run of the receive loop has logged once already.
  struct ReceiveRunLog {
    bool first_partial = false;
    bool first_committed = false;
    bool session_ended = false;
  };
  void run_receive_loop(VoiceToTextStreamingState& session, std::shared_ptr<RealtimeSocketSlot> socket,
                        std::stop_token stop);
  // False when the frame ends the loop.
  bool apply_realtime_frame(VoiceToTextStreamingState& session, const vtt_detail::RealtimeFrame& frame,
                            ReceiveRunLog& log);
  void start_auto_commit_timer();
  void stop_auto_commit_timer();
  void run_auto_commit_timer();
  void start_idle_session_monitor();
  void stop_idle_session_monitor();
  void run_idle_session_monitor(std::shared_ptr<RealtimeSocketSlot> socket, std::stop_token stop);
  void mark_session_for_reconnect();

  // The speech token and the warm-up.
  std::string fetch_elevenlabs_token();
  std::string get_prefetched_token();
  void prefetch_elevenlabs_token();
  void record_token_prefetch_failure(const char* reason);
  void start_token_refresh_loop();
  void stop_token_refresh_loop();
  void run_token_refresh_loop();
  void start_silent_stt_preflight();
  void prewarm_network_paths();

  // History and the upload queue.
  void load_history();
  void initialize_upload_queue();
  void shutdown_upload_queue();
  // Queues the report of a dictation whose text went to the application
  // (placed or not). An empty transcript queues nothing.
  void report_transcription_completion(const std::string& transcript, int audio_ms, int latency_ms,
                                       const std::string& audio_path, bool no_store, const std::string& account_id,
                                       os::DeferredFileSyncs* later);

  // Messages.
  void emit(const nlohmann::json& message);
  void emit_recording_state(const std::string& state);
  void emit_overlay_error(const std::string& code);
  void emit_audio_level(float level);
  void emit_timer_seconds(int seconds);
  // Drops a live text the relay still holds (see overlay_text_relay.h), so
  // that this one comes after every text offered before it.
  void emit_overlay_transcript(const std::string& text);
  void deliver_overlay_transcript(const std::string& text);

  // Runs `work` on a registered worker thread; the destructor waits for it.
  // False, with nothing started, when no thread can be made.
  bool spawn_background(std::function<void()> work);

  static int64_t monotonic_now_ms();
  static int64_t now_ms();

  SettingsStore& settings_;
  EntitlementsClient& entitlements_;
  HttpClient& http_;
  SelectionService& selection_;
  std::mutex message_callback_mutex_;  // only to copy or replace the callback
  FeatureMessageCallback message_callback_;

  std::mutex lifecycle_mutex_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> unlimited_mode_{false};
  std::shared_ptr<VoiceToTextStreamingState> streaming_state_;
  mutable std::mutex streaming_mutex_;
  std::string recording_path_;  // under lifecycle_mutex_
  std::atomic<int64_t> recording_started_ms_{0};

  std::atomic<bool> metering_active_{false};
  std::thread metering_thread_;
  std::mutex metering_mutex_;
  std::condition_variable metering_cv_;
  std::atomic<int32_t> last_timer_seconds_{-1};
  // Written by the capture tap, read by the metering thread.
  std::atomic<float> audio_level_{0.0f};

  // Guards the stream state (StreamTranscriptState) of every session.
  mutable std::mutex transcript_mutex_;
  std::condition_variable transcript_cv_;

  std::atomic<bool> auto_commit_running_{false};
  std::thread auto_commit_thread_;
  std::mutex auto_commit_mutex_;
  std::condition_variable auto_commit_cv_;

  std::mutex prefetch_token_mutex_;
  std::string prefetched_token_;
  std::chrono::steady_clock::time_point prefetched_token_time_ = std::chrono::steady_clock::time_point::min();
  std::atomic<bool> token_prefetch_in_progress_{false};
  std::atomic<bool> token_refresh_started_{false};
  std::atomic<bool> token_refresh_stop_{false};
  std::atomic<int64_t> token_prefetch_backoff_until_ms_{0};
  std::atomic<int32_t> token_prefetch_failures_{0};
  std::thread token_refresh_thread_;
  std::mutex token_refresh_mutex_;
  std::condition_variable token_refresh_cv_;

  // The history and the scope whose file it mirrors (empty until the first
  // load), under history_mutex_. history_file_mutex_ is taken first, by
  // whatever changes the list or reads it anew from its file, and held
  // until the file is written: writes land in the order the list changed,
  // and a reload never reads between a change and its write. A reader of
  // the list takes only history_mutex_, so a slow write never holds up the
  // settings page.
  std::mutex history_file_mutex_;
  mutable std::mutex history_mutex_;
  mutable std::vector<RecordingHistoryEntry> history_;
  mutable std::string history_scope_;

  vtt_detail::ForegroundAppContext recording_app_context_;  // under lifecycle_mutex_
  std::atomic<int64_t> start_cooldown_until_ms_{0};
  std::atomic<bool> stop_completed_{true};
  std::atomic<bool> stop_requested_{false};
  // Wakes safety timeouts, result pauses and output turns: a stop's end, a
  // text placed, or shut-down. Taken after lifecycle_mutex_, never before it.
  std::mutex stop_watch_mutex_;
  std::condition_variable stop_watch_cv_;
  // The generations of the stops whose text has not been placed yet, under
  // stop_watch_mutex_.
  std::set<uint64_t> stops_awaiting_output_;
  // Set under stop_watch_mutex_; atomic so that waits on other mutexes may
  // read it too (the destructor wakes transcript_cv_ after setting it).
  std::atomic<bool> shutting_down_{false};
  std::atomic<uint64_t> session_generation_{0};
  // The kept session: what it was opened with and when it was last used
  // (zero: never). Under lifecycle_mutex_.
  std::string session_language_;
  std::chrono::steady_clock::time_point session_last_used_{};
  std::atomic<bool> session_needs_reconnect_{false};
  std::atomic<int64_t> last_system_notification_ms_{0};

  // The idle monitor's thread, joined under thread_join_mutex_; its stop
  // (under idle_monitor_mutex_) ends any of its waits at once.
  std::thread idle_monitor_thread_;
  std::mutex idle_monitor_mutex_;
  std::stop_source idle_monitor_stop_{std::nostopstate};
  std::condition_variable_any idle_monitor_cv_;

  std::mutex thread_join_mutex_;
  std::atomic<int64_t> safety_timeout_for_testing_ms_{0};

  // Workers started through the thread registry that still run; the
  // destructor waits for them, since each refers to this feature.
  std::mutex background_mutex_;
  std::condition_variable background_cv_;
  int background_workers_ = 0;

  features::stt_uploader::UploadQueue upload_queue_;
  // The partial transcripts on their way to the overlay. Last, so that it is
  // gone (its thread joined) before anything its deliveries use.
  vtt_detail::OverlayTextRelay overlay_text_relay_{
      [this](const std::string& text) { deliver_overlay_transcript(text); }};
};

}  // namespace zunt::mac
