/*
 * Starts and stops the controller and runs its deferred work on the main thread. `start` loads the
 * environment, settings, updater and notes, wires the feature callbacks, checks accessibility and
 * microphone access, installs hotkeys, the menu-bar item, the settings web view and the overlay,
 * and sends the account refresh to a worker. It then starts the tick timer and warm-ups and pushes
 * capabilities and status. `stop` sets `stopping`, cancels HTTP requests, removes the timer,
 * monitors, socket, updater, hotkeys and hold state, wakes the idle loop, and joins every
 * registered worker while the main queue keeps moving. Blocks posted through `post_while_alive`
 * are dropped once `lifetime_token` has been destroyed with the controller.
 */
#include "app/app_controller.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "desktop/app_controller_support.h"
#include "desktop/hold_release_intercept.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "os/accessibility.h"
#include "os/application.h"
#include "os/bundle.h"
#include "os/microphone.h"
#include "os/system_log.h"
#include "support/support_bridge.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace acs = app_controller_support;

namespace {

// How long shut-down keeps serving the main queue for workers before it
// stops the main loop, so that a worker still waiting for the main thread
// takes its failure path instead of holding up quitting for ever.
constexpr std::chrono::milliseconds kWorkerDrainBound{3000};

}  // namespace

// The entitlements client is handed to the support bridge for the controller's whole life.
AppController::AppController() { initialize_support_bridge(&entitlements_client); }

AppController::~AppController() {
  // Stopping first joins every worker while the bridge still points at a live client; the bridge
  // is cleared before any member is destroyed.
  stop();
  initialize_support_bridge(nullptr);
}

int64_t AppController::now_ms() {
  using namespace std::chrono;
  // Wall-clock milliseconds, truncated from microseconds: 1,500,999 µs gives 1500.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

bool AppController::start() {
  // A second call while started changes nothing and reports success.
  if (started) return true;
  stopping = false;
  http_client.accept_requests();
  load_env_files();
  settings_store.load();
  // Reports left queued by the last run wait for this to know their account.
  voice_to_text_feature.signed_in_account_changed();
  // Start fails here, before any hotkey or window exists, when the move offer returns false.
  if (!prompt_move_to_applications_if_needed()) return false;

  const std::string user_config = acs::resolve_user_config_path();
  bool user_config_exists = false;
  bool inspect_failed = false;
  // An empty path skips the check. A missing file is not an error: `status` reports it as not
  // found, so `exists` is false.
  if (!user_config.empty()) {
    std::error_code ec;
    const auto status = std::filesystem::status(user_config, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      // Any other error sets `inspect_failed`. This keeps the first window closed, so an
      // unreadable config is not taken for a first launch.
      inspect_failed = true;
      os::system_log("[AppController] Warning: failed to inspect user config path (", user_config, "): ", ec.message());
    } else {
      user_config_exists = std::filesystem::exists(status);
    }
  }
  // True only when there is no config, it was inspected without error, and the flag was never set:
  // config missing and flag false gives true.
  const bool show_first_window =
      !user_config_exists && !inspect_failed && !settings_store.get_bool("startup.initialWindowShown", false);
  const bool demo = get_env("SETTINGS_DEMO") == "1";

  // An updater that fails to start is only logged; start goes on.
  if (!updater.start(settings_store)) {
    os::system_log("[AppController] Sparkle updater unavailable: ", updater.last_error());
  }
  load_notes();
  register_callbacks();
  const auto& bundle = os::Bundle::main();
  os::system_log("[AppController] startup bundle=",
                 bundle.has_bundle() ? bundle.bundle_path().string() : std::string("unknown"),
                 " grpc_compiled=", TextToSpeechFeature::is_grpc_compiled() ? "1" : "0");

  const bool onboarding_completed = settings_store.get_bool("onboarding.completed", false);
  accessibility_granted = os::accessibility::is_process_trusted();
  if (!accessibility_granted) {
    broadcast({{"type", "SYSTEM_NOTIFICATION"},
               {"payload",
                {{"title", "Accessibility Permission Required"},
                 {"message",
                  "Zunt needs Accessibility access for global hotkeys and text selection. Grant it in System "
                  "Settings > Privacy & Security > Accessibility."},
                 {"level", "warning"},
                 {"action_label", "Open Accessibility"},
                 {"action_url", acs::privacy_settings_url("Privacy_Accessibility")}}}});
  }

  const auto mic_status = os::microphone::authorization_status();
  os::system_log("[AppController] mic_permission_status=", static_cast<int>(mic_status));
  if (mic_status == os::microphone::Authorization::not_determined) mic_permission_pending = true;

  // Every start begins unpaused, whatever value was stored before.
  runtime_paused = false;
  settings_store.set("runtime.paused", false);
  // The device id is generated only when none is stored, and it is saved at once.
  if (settings_store.get_string("license.deviceId", "").empty()) {
    settings_store.set("license.deviceId", acs::generate_device_id());
    settings_store.save();
  }

  // Callbacks are set before `start`, and the disabled flag is applied after it.
  hotkey_manager.set_callback([this](const std::string& action) { on_hotkey_action(action); });
  hotkey_manager.set_key_up_callback([this](const std::string& action) { on_hotkey_release(action); });
  hotkey_manager.start();
  hotkey_manager.set_disabled(settings_store.get_bool("hotkeysDisabled", false));
  const json all = settings_store.all();
  if (all.is_object()) {
    auto hotkeys = all.find("hotkeys");
    if (hotkeys != all.end() && hotkeys->is_object()) {
      for (const auto& [action, combo] : hotkeys->items()) {
        // Only string combos under the `hotkeys` object are registered; other values are skipped.
        if (combo.is_string()) hotkey_manager.set_hotkey(action, combo.get<std::string>());
      }
    }
  }
  sync_voice_to_text_hotkey_mode();

  tray_manager.init([this] { open_settings_window(true); },
                    [this](bool paused) { apply_pause(paused); },
                    [this] {
                      // Quitting from the menu bar stops the controller before the application
                      // terminates.
                      stop();
                      os::Application::shared().terminate();
                    });

  WebViewOptions settings_options;
  settings_options.title = "Ondrix";
  settings_options.width = 1000;
  settings_options.height = 700;
  settings_options.transparent = false;
  settings_options.always_on_top = false;
  settings_options.overlay = false;
  settings_options.resizable = false;
  settings_options.decorated = false;
  // Failure here returns false with `started` still false, so a later `stop` does nothing.
  if (!settings_webview.create(settings_options, [this](const json& message) { on_message_from_settings(message); })) {
    os::system_log("[AppController] Failed to create settings webview");
    return false;
  }
  // The starting point for the settings page's first heartbeat deadline.
  settings_webview_started_ms = now_ms();
  ensure_overlay_window();
  install_overlay_monitors();

  text_to_speech_feature.set_voice(settings_store.get_string("playbackVoice", "en-US-Chirp3-HD-Aoede"));
  text_to_speech_feature.set_speed_preset(settings_store.get_string("speedPreset", "standard"));
  text_to_speech_feature.set_tts_speed(static_cast<float>(settings_store.get_double("ttsSpeed", 1.0)));
  text_to_speech_feature.set_streaming_enabled(settings_store.get_bool("streamingTts", true));

  // Notification permission is asked only once onboarding is complete.
  if (onboarding_completed) request_notification_permission();

  // The session refresh waits on the account service, which may be slow or
  // not answer at all: it runs on a worker so that the pages and the hotkeys
  // come up at once, and the account socket, which needs its token, opens
  // when the refresh has finished.
  support::ThreadManager::instance().spawn([this] {
    refresh_entitlements_async([this](bool ok) {
      // Notifications are fetched only if the refresh succeeded and the controller is still
      // started.
      if (started && ok) fetch_pending_notifications();
    });
    // The refresh overload returns only after it and its completion have run. The socket therefore
    // opens on the main thread after the refresh, unless a stop has begun by then.
    post_while_alive(std::chrono::milliseconds(0), [this] {
      if (stopping) return;
      entitlements_client.start_realtime_websocket(
          [this](const std::string& type, const json& payload) { on_account_event(type, payload); });
    });
  });

  // The tick timer starts before `started` is set, and is cancelled in `stop` by this id.
  tick_timer = os::MainLoop::instance().start_timer(timings.tick_interval, [this] { tick(); });
  started = true;
  last_user_activity_ms = now_ms();
  // Warm-ups run on registry threads, so `join_workers` waits for them.
  support::ThreadManager::instance().spawn([this] { run_cold_start_warmups("startup"); });
  start_idle_warmup_thread();

  if (demo) {
    os::system_log_to_stdout("[AppController] SETTINGS_DEMO=1 detected, opening settings window...");
    open_settings_window(true);
  } else if (show_first_window) {
    open_settings_window(true);
  }
  // The first-window mark is stored only when the first window was shown. A failed save is only
  // logged, so the window would show again on the next launch.
  if (show_first_window) {
    settings_store.set("startup.initialWindowShown", true);
    if (!settings_store.save()) {
      os::system_log("[AppController] Warning: failed to persist startup.initialWindowShown");
    }
  }
  send_feature_capabilities();
  send_status();
  return true;
}

void AppController::stop() {
  // Does nothing unless `start` succeeded.
  if (!started) return;
  // Nothing a service does may hold up quitting: requests in flight end now,
  // and the workers waiting on them finish.
  stopping = true;
  // Cancelling requests before the join lets workers blocked on the network return.
  http_client.cancel_all_requests();
  remove_overlay_monitors();
  // A timer id of 0 means no timer is running.
  if (tick_timer != 0) {
    os::MainLoop::instance().cancel_timer(tick_timer);
    tick_timer = 0;
  }
  entitlements_client.stop_realtime_websocket();
  updater.stop();
  hotkey_manager.stop();
  hotkey_manager.set_voice_to_text_hold_recording_active(false);
  deferred_hold_stop_pending = false;
  deferred_hold_stop_requested_ms = 0;
  voice_hold_key_down = false;
  voice_hold_start_in_progress = false;
  {
    // `idle_stop` is set under `idle_mutex` before the notify, so the idle loop cannot check it
    // and then miss the wake-up.
    std::lock_guard<std::mutex> guard(idle_mutex);
    idle_stop = true;
  }
  idle_cv.notify_all();
  if (voice_to_text_feature.is_recording()) voice_to_text_feature.stop();
  text_to_speech_feature.cancel();
  // The join comes after everything that can wake a worker; `started` is cleared only once the
  // workers have ended.
  join_workers();
  started = false;
}

void AppController::join_workers() {
  auto& registry = support::ThreadManager::instance();
  auto& loop = os::MainLoop::instance();
  // Threads spawned while a join waits land in the registry afresh: join
  // again until nothing registered is left.
  auto join_everything = [&registry] {
    do {
      registry.join_all();
    } while (registry.registered_count() > 0);
  };
  // Off the main thread, or with no running loop, the join simply blocks.
  if (!os::MainLoop::is_main_thread() || !loop.is_running()) {
    join_everything();
    return;
  }
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    join_everything();
    joined = true;
    // The empty block wakes the nested loop, so its predicate is checked again right after the
    // join.
    loop.post([] {});  // let the main thread look at `joined`
  });
  // The main thread serves its queue for up to 3000 ms while the joiner waits. Past that bound the
  // loop is stopped, and `joiner.join` then blocks until the workers finish.
  if (!loop.run_nested_until([&] { return joined.load(); }, kWorkerDrainBound)) {
    os::system_log("[AppController] Workers still running after ", kWorkerDrainBound.count(),
                   " ms; stopping the main loop so they can finish");
    loop.stop();
  }
  joiner.join();
}

void AppController::register_callbacks() {
  // All five features report through the same sink, `on_feature_event`.
  auto sink = [this](const json& message) { on_feature_event(message); };
  voice_to_text_feature.set_message_callback(sink);
  text_to_speech_feature.set_message_callback(sink);
  smart_commands_feature.set_message_callback(sink);
  quick_summarize_feature.set_message_callback(sink);
  select_command_feature.set_message_callback(sink);
}

void AppController::sync_voice_to_text_hotkey_mode() {
  // The mode is not changed while a recording runs, so its hold handling stays as it started.
  if (voice_to_text_feature.is_recording()) return;
  // Hold mode swallows the dictation key's release while a hold-started
  // recording runs; toggle mode leaves the key alone.
  const bool intercept = should_enable_hold_release_intercept(acs::parse_recording_mode(get_recording_mode()));
  hotkey_manager.set_voice_to_text_hold_intercept(intercept);
  // Switching the intercept off also clears the hold-recording mark.
  if (!intercept) hotkey_manager.set_voice_to_text_hold_recording_active(false);
}

void AppController::request_mic_permission_if_needed(std::function<void(bool)> done) {
  if (!mic_permission_pending) {
    // Nothing is pending: `done(true)` runs at once on the calling thread, and a null `done` is
    // allowed.
    if (done) done(true);
    return;
  }
  // Held in a shared pointer so the nested blocks copy a pointer, not the callback.
  auto shared_done = std::make_shared<std::function<void(bool)>>(std::move(done));
  post_while_alive(std::chrono::milliseconds(0), [this, shared_done] {
    auto& app = os::Application::shared();
    // The application becomes a regular, frontmost app so the prompt is seen, and goes back to
    // accessory once the answer is in.
    app.set_activation_policy(os::ActivationPolicy::regular);
    app.activate_ignoring_other_apps();
    // The answer comes on a platform thread, possibly after the controller
    // is gone: only the main thread, which owns the controller, touches it.
    std::weak_ptr<int> alive = lifetime_token;
    os::microphone::request_access([this, alive, shared_done](bool granted) {
      os::system_log("[AppController] mic_permission_granted=", granted ? 1 : 0);
      os::MainLoop::instance().post([this, alive, shared_done, granted] {
        if (!alive.lock()) return;
        mic_permission_pending = false;
        os::Application::shared().set_activation_policy(os::ActivationPolicy::accessory);
        if (*shared_done) (*shared_done)(granted);
      });
    });
  });
}

void AppController::post_while_alive(std::chrono::milliseconds delay, std::function<void()> work) {
  std::weak_ptr<int> alive = lifetime_token;
  auto guarded = [alive = std::move(alive), work = std::move(work)] {
    // When the controller is destroyed its `lifetime_token` goes with it, `lock` returns null, and
    // `work` is skipped.
    if (alive.lock()) work();
  };
  // Work due now keeps its place in the main queue behind what was posted
  // before it, as the messages it follows were.
  if (delay.count() <= 0) {
    os::MainLoop::instance().post(std::move(guarded));
  } else {
    os::MainLoop::instance().post_after(delay, std::move(guarded));
  }
}

}  // namespace zunt::mac
