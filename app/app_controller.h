#pragma once
// The composition root: one instance, built by `main` on its stack, owns every
// service and every feature by value, wires their callbacks to itself, is
// started when launching has finished and stopped at termination.
//
// `start`, `stop`, the menu-bar, hotkey and web-view callbacks and the tick
// run on the main thread. Features report from their own threads through the
// event sink; account events arrive on the account socket's worker. Members
// shared between threads are atomics or guarded by their own mutex.
//
// Members are public and named as the rest of the program refers to them:
// the controller's behaviour is spread over several files, one per duty.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/hub_message.h"
#include "app/reply_order.h"
#include "app/signed_in_account.h"
#include "desktop/hotkey_manager.h"
#include "desktop/overlay_selection_monitor.h"
#include "desktop/selection_service.h"
#include "desktop/tray_manager.h"
#include "desktop/updater.h"
#include "desktop/web_view_host.h"
#include "features/commands/quick_summarize_feature.h"
#include "features/commands/select_command_feature.h"
#include "features/commands/smart_commands_feature.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/main_loop.h"
#include "os/mouse.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"

namespace zunt::mac {

class AppController {
 public:
  using json = nlohmann::json;

  AppController();
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Composition and lifecycle (app_controller.cpp).
  bool start();
  void stop();
  void register_callbacks();
  void load_notes();
  void sync_voice_to_text_hotkey_mode();
  // `done(granted)` runs on the main thread once microphone access is decided;
  // at once, on the calling thread, when it already was.
  void request_mic_permission_if_needed(std::function<void(bool granted)> done);
  static int64_t now_ms();
  // Runs `work` on the main thread once `delay` has passed, unless the
  // controller has been destroyed by then. Any thread that may touch the
  // controller (its own workers, feature threads while it runs).
  void post_while_alive(std::chrono::milliseconds delay, std::function<void()> work);

  // Process entry support (app_controller_env.cpp).
  static void load_env_files();
  static std::string get_env(const char* name);
  void activate_from_secondary_launch();

  // Pushes to the two web views and the feature event sink (app_controller_pushes.cpp).
  void send_to_settings(const json& message);
  void send_to_overlay(const json& message);
  void broadcast(const json& message);
  json current_overlay_state_payload() const;
  void on_feature_event(const json& message);
  void send_all_settings();
  void send_status();
  void send_feature_capabilities();
  void send_voice_messages_refresh_required();
  void open_settings_window(bool reset_recovery_attempts);
  void position_settings_window_left();
  json get_merged_overlay_actions() const;
  // How long the overlay stays after an ACTION_COMPLETE with this payload:
  // short after a cancel, longest after a failure, dictation quicker.
  static int action_complete_collapse_delay_ms(const json& payload);

  // Overlay (app_controller_overlay.cpp).
  void ensure_overlay_window();
  void install_overlay_monitors();
  void remove_overlay_monitors();
  void force_overlay_visible_for_stt_start();
  void schedule_overlay_collapse_if_idle(int delay_ms);
  void set_overlay_expanded(bool expanded);
  void reposition_overlay();
  void send_overlay_editability(bool has_selection, bool is_editable, bool pending);
  void refresh_overlay_editability_async(bool send_pending, bool expand_if_selected, bool collapse_if_empty,
                                         bool use_clipboard_fallback);
  // The tick's overlay step: moves the visible overlay to the screen under
  // the pointer once the pointer has gone to another screen.
  void follow_mouse_screen_if_needed();

  // Overlay mouse events, hover and drag (app_controller_overlay_mouse.cpp,
  // with install_overlay_monitors and remove_overlay_monitors above).
  struct OverlayMouseEvent {
    enum class Type { down = 0, dragged = 1, up = 2, moved = 3 };
    Type type = Type::moved;
    int32_t x = 0;
    int32_t y = 0;
    bool flag = false;  // dragged: the primary button is held; down: true
  };
  static constexpr std::size_t kMaxQueuedOverlayMouseEvents = 256;
  void enqueue_overlay_mouse_event(OverlayMouseEvent::Type type, int x, int y, bool flag);
  void drain_overlay_mouse_events();
  void handle_overlay_mouse_down(int x, int y);
  void handle_overlay_mouse_dragged(int x, int y, bool button_down);
  void handle_overlay_mouse_up(int x, int y);
  void handle_overlay_mouse_moved(int x, int y);

  // Periodic tick and settings-window watchdog (app_controller_tick.cpp).
  // All main thread.
  void tick();
  // Main thread. Carries out a dictation stop that a hotkey release asked
  // for, once: whichever of the posted block, the next press and the tick
  // comes first takes it.
  void process_deferred_hold_stop();
  void mark_settings_webview_started();
  // The visible settings page has not sent a heartbeat in time (and
  // recovery is neither switched off nor cooling down).
  bool is_settings_webview_heartbeat_timed_out() const;
  // Rebuilds the settings web view; after too many rebuilds without a
  // heartbeat hides the window and switches recovery off instead.
  void recover_settings_webview(const char* reason);
  void refresh_hotkeys_after_accessibility_change();

  // Warm-ups and the idle loop (app_controller_warmup.cpp). Warm-ups run on
  // registry threads; every wait in them ends the moment `stop` sets
  // `idle_stop`.
  void run_cold_start_warmups(const std::string& reason);
  void start_idle_warmup_thread();
  // For tests: the user did something just now, as a hotkey press records.
  void mark_user_activity_for_testing();

  // Account session, usage and account events (app_controller_account.cpp).
  // Both overloads return only after the refresh and its completion have run.
  void refresh_entitlements_async(std::function<void(bool ok)> done);
  void refresh_entitlements_async();
  // Any thread; the fetch and the push run on a registry thread.
  void send_usage();
  // The account socket's worker thread.
  void on_account_event(const std::string& type, const json& payload);

  // Desktop notifications (app_controller_notifications.cpp).
  // Asks to show alerts with sound; the answer is only logged.
  void request_notification_permission();
  // Blocking; worker threads only.
  void fetch_pending_notifications();
  // True for an empty id; otherwise records the id and tells whether it was new.
  bool should_deliver_notification(const std::string& id);
  // Any thread; nothing for an empty message.
  void show_native_notification(const std::string& title, const std::string& message, const std::string& level,
                                const std::string& id);
  // Any thread; returns at once, the request runs on a registry thread.
  void ack_notification(const std::string& id);

  // Hotkey actions (app_controller_hotkeys.cpp). Main thread.
  void on_hotkey_action(const std::string& action);
  void on_hotkey_release(const std::string& action);
  // The setting behavior.voice_to_text.recordingMode, "hold" by default.
  std::string get_recording_mode() const;
  void on_voice_to_text_press();
  void on_voice_to_text_unlimited_press();
  void on_hotkey_action_while_paused(const std::string& action);
  // Holds a voice action back until the microphone prompt is answered.
  void defer_hotkey_action_until_mic_permission(const std::string& action);

  // Move-to-Applications offer (app_controller_move.cpp). False when the
  // application is being relaunched from the Applications folder.
  static bool prompt_move_to_applications_if_needed();

  // Saved notes (app_controller_notes.cpp): notes.json in the
  // application-support folder; empty when there is none.
  std::string resolve_notes_path() const;
  // Replaces the file with the whole list; false (logged) when it could not.
  bool save_notes();

  // Local data reset (app_controller_reset.cpp). False with a reason in
  // `error` (when given) when not everything was done.
  bool clear_local_app_data_state(std::string* error);

  // The message hub's frame (message_hub.cpp): every message a page posts
  // arrives here on the main thread, is dispatched by its exact type and
  // answered through the senders below. A message that is not an object or
  // whose type is not a text, and a type the hub does not know, do nothing.
  void on_message_from_settings(const json& message);
  void on_message_from_overlay(const json& message);
  void handle_message(const json& message, bool from_overlay);
  // Runs one handler with the hub's failure rule: what it did and posted
  // before an exception stands, the exception is logged and goes no
  // further, and nothing more is sent for the message.
  void run_hub_handler(HubMessage& message, const std::function<void(HubMessage&)>& handler);
  // Answers in the order of the sender's messages (reply_order.h).
  void reply(const HubMessage& message, json answer);
  void reply_to_both(const HubMessage& message, json answer);
  void reply_to_overlay(const HubMessage& message, json answer);
  // For a handler that answers after it has returned: `defer_replies` keeps
  // the message's slot open; the answers then go through `send_reply` and
  // `finish_replies` closes the slot. Main thread.
  ReplySlot defer_replies(HubMessage& message);
  void send_reply(ReplySlot slot, ReplyRoute route, json answer);
  void finish_replies(ReplySlot slot);

  // Pause and hotkey messages (hub_pause_hotkeys.cpp).
  void hub_set_paused(HubMessage& message);
  void hub_set_hotkey(HubMessage& message);
  void hub_start_hotkey_capture(HubMessage& message);
  void hub_cancel_hotkey_capture(HubMessage& message);
  void hub_clear_hotkey(HubMessage& message);
  void hub_set_hotkeys_disabled(HubMessage& message);
  // The pause flag, `runtime.paused` (not saved), the hold mark, the
  // menu-bar item and the status push, together.
  void apply_pause(bool paused);

  // Speech, behaviour, overlay and backend settings messages (hub_settings.cpp).
  void hub_set_speed_preset(HubMessage& message);
  void hub_set_tts_speed(HubMessage& message);
  void hub_set_streaming_tts(HubMessage& message);
  void hub_set_behavior(HubMessage& message);
  void hub_set_voice(HubMessage& message);
  void hub_set_enabled_actions(HubMessage& message);
  void hub_set_overlay_settings(HubMessage& message);
  void hub_set_backend_settings(HubMessage& message);

  // The privacy setting and its sync with the account service
  // (hub_privacy.cpp). Syncs run one at a time on a registered worker, in
  // the order of their messages, so the service ends with the last value.
  void hub_set_privacy_settings(HubMessage& message);
  void run_next_privacy_sync();

  // The pages' diagnostics and liveness (hub_page_diagnostics.cpp).
  void hub_webview_console(HubMessage& message);
  void hub_webview_unhandled_rejection(HubMessage& message);
  void hub_webview_error(HubMessage& message);
  void hub_webview_heartbeat(HubMessage& message);
  void hub_ping(HubMessage& message);
  // Accepted and answered with nothing.
  void hub_ignore(HubMessage& message);

  // Status and onboarding messages (hub_status_onboarding.cpp).
  void hub_get_status(HubMessage& message);
  void hub_get_all_settings(HubMessage& message);
  void hub_get_onboarding_status(HubMessage& message);
  void hub_reset_onboarding_status(HubMessage& message);
  void hub_set_onboarding_completed(HubMessage& message);
  void hub_prompt_accessibility(HubMessage& message);
  void hub_open_system_settings(HubMessage& message);
  void hub_onboarding_show_overlay_preview(HubMessage& message);
  void hub_check_for_updates(HubMessage& message);
  void hub_reset_local_app_data(HubMessage& message);
  void hub_set_snippet_expansion_session(HubMessage& message);

  // Recording history and saved-note messages (hub_history_notes.cpp).
  void hub_get_recording_history(HubMessage& message);
  void hub_get_saved_notes(HubMessage& message);
  void hub_save_note(HubMessage& message);
  void hub_delete_note(HubMessage& message);
  void hub_play_note(HubMessage& message);
  // Runs the save panel modally; no answer when the user cancels it.
  void hub_export_note(HubMessage& message);
  void hub_open_recordings_folder(HubMessage& message);

  // Messages whose answer waits on the network (hub_request.cpp): `work`
  // runs on a registered worker and must not touch main-thread state; the
  // function it returns runs on the main thread with the message's reply
  // slot, which closes after it. Later answers to the same view wait for it.
  using HubFinish = std::function<void(ReplySlot slot)>;
  void run_hub_request(HubMessage& message, std::function<HubFinish()> work);
  // The finish that sends `answer` to the sender.
  HubFinish reply_when_done(json answer);

  // Backend messages (hub_backend.cpp).
  void hub_get_tts_voices(HubMessage& message);
  void hub_get_voice_messages(HubMessage& message);
  void hub_ack_notification(HubMessage& message);
  void hub_open_external_url(HubMessage& message);
  void hub_submit_feedback(HubMessage& message);

  // Sign-in and logout (hub_account.cpp).
  void hub_request_magic_link(HubMessage& message);
  void hub_verify_magic_link(HubMessage& message);
  void hub_logout_device(HubMessage& message);
  // Main thread. Applies a verified sign-in: a changed identity first
  // retires the old account's token exchanges and speech session, an
  // account switch swaps the per-account settings and hotkeys; then the
  // identity, profile, session and token are stored. Returns whether
  // onboarding was reset.
  bool apply_signed_in_account(const SignedInAccount& account);

  // Self-tests and diagnostics (hub_self_tests.cpp, hub_debug_bundle.cpp).
  void hub_test_tts(HubMessage& message);
  void hub_test_hotkey(HubMessage& message);
  void hub_test_microphone(HubMessage& message);
  void hub_test_connectivity(HubMessage& message);
  void hub_run_onboarding_checks(HubMessage& message);
  void hub_test_smart_command(HubMessage& message);
  void hub_get_timings(HubMessage& message);
  void hub_get_debug_bundle(HubMessage& message);
  json hotkey_check() const;
  // The latency record's five fields; null while no action has been timed.
  json latest_timings() const;
  json debug_bundle();

  // Overlay control messages (hub_overlay_control.cpp).
  void hub_overlay_ready(HubMessage& message);
  void hub_overlay_toggle_expand(HubMessage& message);
  void hub_overlay_resize(HubMessage& message);
  void hub_overlay_hit_region(HubMessage& message);
  void hub_start_drag(HubMessage& message);
  void hub_minimize_window(HubMessage& message);
  void hub_close_window(HubMessage& message);
  void hub_overlay_request_position(HubMessage& message);
  // Starts the overlay's command: speech, cancel and undo on the main
  // thread, a quick summary or a smart command on a registered worker.
  void hub_overlay_command_select(HubMessage& message);

  // Members, in construction order.
  SettingsStore settings_store;
  Updater updater;
  HttpClient http_client;
  KeychainStore keychain_store{"ai.ondrix.zunt.macos"};
  EntitlementsClient entitlements_client{settings_store, keychain_store, http_client};
  SelectionService selection_service;
  HotkeyManager hotkey_manager;
  TrayManager tray_manager;
  WebViewHost settings_webview;
  WebViewHost overlay_webview;
  VoiceToTextFeature voice_to_text_feature{settings_store, entitlements_client, http_client, selection_service};
  TextToSpeechFeature text_to_speech_feature{settings_store, entitlements_client, http_client, selection_service};
  SmartCommandsFeature smart_commands_feature{settings_store, entitlements_client, http_client, selection_service};
  QuickSummarizeFeature quick_summarize_feature{
      settings_store,         entitlements_client, http_client, selection_service,
      smart_commands_feature, [this](const std::string& text) { return text_to_speech_feature.speak_text(text); }};
  SelectCommandFeature select_command_feature{settings_store, entitlements_client, http_client, selection_service,
                                              smart_commands_feature};

  // State.
  bool runtime_paused = false;
  bool overlay_expanded = false;
  // Read by worker threads (callbacks, account events) while the main thread
  // writes it.
  std::atomic<bool> started{false};
  // From the first step of `stop` until the next `start`: work that was
  // already under way finishes without starting anything new.
  std::atomic<bool> stopping{false};
  os::MainLoop::TimerId tick_timer = 0;

  bool overlay_has_selection = false;
  bool overlay_is_editable = false;
  mutable std::mutex overlay_state_mutex;
  json overlay_state_payload = json{{"state", "idle"}};
  bool overlay_dragging = false;
  // The overlay's last command button, as the page sent it; the debug
  // bundle shows it. Main thread.
  std::string last_command;
  uint32_t overlay_screen_id = 0;

  std::atomic<bool> recording_state_active{false};
  std::atomic<bool> tts_active{false};
  std::atomic<bool> mic_permission_pending{false};

  std::atomic<int64_t> settings_heartbeat_ms{0};
  std::atomic<int64_t> settings_webview_started_ms{0};
  std::atomic<int64_t> settings_recovery_ms{0};
  std::atomic<uint32_t> settings_recovery_attempts{0};
  std::atomic<bool> settings_recovery_disabled{false};

  std::atomic<int64_t> last_user_activity_ms{0};
  std::atomic<bool> warmup_in_progress{false};
  std::atomic<bool> idle_thread_started{false};
  std::atomic<bool> idle_stop{false};
  std::mutex idle_mutex;
  std::condition_variable idle_cv;

  std::atomic<uint64_t> overlay_collapse_generation{0};
  std::atomic<uint64_t> overlay_editability_generation{0};

  os::mouse::MonitorId overlay_global_monitor = 0;
  os::mouse::MonitorId overlay_local_monitor = 0;
  std::mutex overlay_mouse_mutex;
  std::deque<OverlayMouseEvent> overlay_mouse_events;
  bool overlay_mouse_drain_scheduled = false;
  bool overlay_native_hovered = false;
  std::atomic<uint64_t> overlay_hover_generation{0};
  double drag_start_mouse_x = 0;
  double drag_start_mouse_y = 0;
  double drag_start_window_x = 0;
  double drag_start_window_y = 0;
  OverlaySelectionMonitor overlay_selection_monitor;
  std::atomic<uint64_t> overlay_selection_epoch{0};

  std::atomic<bool> deferred_hold_stop_pending{false};
  std::atomic<int64_t> deferred_hold_stop_requested_ms{0};
  std::atomic<bool> voice_hold_key_down{false};
  std::atomic<bool> voice_hold_start_in_progress{false};

  bool accessibility_granted = false;
  int32_t accessibility_nag_ticks = 0;
  int32_t notification_poll_ticks = 0;

  std::vector<json> notes;
  mutable std::mutex latency_mutex;
  int32_t latency_ms = 0;
  int32_t total_ms = 0;
  int32_t effective_ms = 0;
  bool latency_valid = false;
  int64_t last_hotkey_press_ms = 0;
  // The voice action waiting for the microphone prompt, and whether a
  // request is out: one prompt at a time, later presses only replace the
  // action. Main thread only.
  std::string mic_gate_action;
  bool mic_gate_request_in_flight = false;
  // Blocks posted for later hold a weak reference: one that outlives the
  // controller does nothing.
  std::shared_ptr<int> lifetime_token = std::make_shared<int>(0);
  std::mutex notification_ids_mutex;
  std::set<std::string> delivered_notification_ids;

  // The message hub's state, main thread only: each view's reply order and
  // the privacy syncs.
  ReplyOrder settings_replies{[this](const HubReply& reply) { deliver_reply(reply, false); }};
  ReplyOrder overlay_replies{[this](const HubReply& reply) { deliver_reply(reply, true); }};
  struct PrivacySync {
    ReplySlot slot;
    bool no_storage = false;
  };
  std::deque<PrivacySync> privacy_syncs_waiting;
  bool privacy_sync_running = false;

  // The periods and limits of the tick, the watchdog, the warm-ups and the
  // idle loop. The defaults are the program's; tests shorten them before
  // `start`.
  struct Timings {
    std::chrono::milliseconds tick_interval{500};
    // Ticks between notification polls, and between accessibility reminders.
    int32_t poll_period_ticks = 60;
    int64_t heartbeat_timeout_ms = 10000;
    int64_t first_heartbeat_timeout_ms = 15000;
    int64_t recovery_cooldown_ms = 5000;
    // Rebuilds before automatic recovery is switched off.
    uint32_t max_recoveries = 3;
    double health_request_timeout_s = 0.5;
    std::chrono::milliseconds health_wait{1000};
    std::chrono::milliseconds microphone_warmup{150};
    std::chrono::milliseconds idle_period{60000};
    // For both the user's idleness and the time since the last idle warm-up.
    int64_t idle_threshold_ms = 600000;
  };
  Timings timings;

 private:
  void deliver_reply(const HubReply& reply, bool from_overlay);
  ReplyOrder& replies_of(bool from_overlay) { return from_overlay ? overlay_replies : settings_replies; }

  // Joins every registered worker while the main queue keeps moving, so a
  // worker that needs the main thread can finish; past a bound the main loop
  // is put into its stopping state so late synchronous hops fail instead.
  void join_workers();
};

}  // namespace zunt::mac
