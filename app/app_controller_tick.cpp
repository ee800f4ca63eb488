// The 0.5 s tick on the main thread: a deferred dictation stop, the overlay
// following the pointer's screen, the accessibility trust, the notification
// poll, and the watchdog that rebuilds a settings page that stopped
// answering. Each duty runs whatever became of the ones before it.

#include <string>

#include "app/app_controller.h"
#include "os/accessibility.h"
#include "os/system_log.h"
#include "support/logging.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace {

using support::logging::Level;

constexpr const char* kWatchdogTag = "SettingsWebView";

// Acts only on changes of trust. A gain or a loss resets the reminder counter, restarts the
// hotkeys and resends the feature capabilities, and only a gain logs and broadcasts a success
// notice. While trust stays missing and the overlay is enabled (the default when the setting is
// absent), it logs a reminder once per poll period.
void poll_accessibility_trust(AppController& c) {
  const bool trusted = os::accessibility::is_process_trusted();
  if (trusted && !c.accessibility_granted) {
    c.accessibility_granted = true;
    c.accessibility_nag_ticks = 0;
    c.refresh_hotkeys_after_accessibility_change();
    os::system_log(
        "[AppController] Accessibility permission granted! Hotkeys and selection capture are now available.");
    c.broadcast({{"type", "SYSTEM_NOTIFICATION"},
                 {"payload",
                  {{"title", "Accessibility Permission Granted"},
                   {"message", "Global hotkeys and text selection are now active."},
                   {"level", "success"}}}});
    c.send_feature_capabilities();
  } else if (!trusted && c.accessibility_granted) {
    c.accessibility_granted = false;
    c.accessibility_nag_ticks = 0;
    c.refresh_hotkeys_after_accessibility_change();
    c.send_feature_capabilities();
  } else if (!trusted && c.settings_store.get_bool("overlay.enabled", true)) {
    // The post-increment compares the old count. With poll_period_ticks at 10, counts 0 to 8 pass
    // and the tenth untrusted tick sees 9, so it logs and resets: one reminder every 10 ticks, 5 s
    // at this tick rate.
    if (c.accessibility_nag_ticks++ >= c.timings.poll_period_ticks - 1) {
      c.accessibility_nag_ticks = 0;
      os::system_log(
          "[AppController] Accessibility permission still not granted. Hotkeys and text selection will not "
          "work until permission is granted in System Settings > Privacy & Security > Accessibility.");
    }
  }
}

void start_notification_poll_if_due(AppController& c) {
  // This counts the same way as the accessibility reminder, so a fetch starts on every
  // poll_period_ticks-th tick.
  if (c.notification_poll_ticks++ < c.timings.poll_period_ticks - 1) return;
  c.notification_poll_ticks = 0;
  AppController* controller = &c;
  // The fetch runs on a worker, so the main-thread tick never waits on the network. The worker
  // checks `started` again because the controller may have stopped before the worker runs.
  support::ThreadManager::instance().spawn([controller] {
    if (controller != nullptr && controller->started) controller->fetch_pending_notifications();
  });
}

}  // namespace

void AppController::tick() {
  if (!started) return;
  process_deferred_hold_stop();
  follow_mouse_screen_if_needed();  // only a visible, enabled overlay that is not being dragged
  poll_accessibility_trust(*this);
  start_notification_poll_if_due(*this);
  if (is_settings_webview_heartbeat_timed_out()) recover_settings_webview("heartbeat_timeout");
}

void AppController::process_deferred_hold_stop() {
  // While paused, a pending stop is thrown away rather than kept, so resuming does not replay it.
  if (runtime_paused) {
    deferred_hold_stop_pending = false;
    deferred_hold_stop_requested_ms = 0;
    return;
  }
  // exchange reads and clears the flag in one step, so a stop set from another thread is acted on
  // once. A request set after this point is handled on the next tick.
  if (!deferred_hold_stop_pending.exchange(false)) return;
  const int64_t requested = deferred_hold_stop_requested_ms.exchange(0);
  // A request time of zero means none was recorded, so no latency is logged.
  if (requested >= 1) os::system_log("[STT_DIAG] hold_stop_deferred_latency_ms=", now_ms() - requested);
  if (voice_to_text_feature.is_recording()) voice_to_text_feature.stop();
}

void AppController::mark_settings_webview_started() { settings_webview_started_ms = now_ms(); }

// There is no timeout while the controller is not started, the page is hidden, recovery is
// disabled, no start was marked, or the recovery cooldown is running. Once a heartbeat has arrived
// after the start mark, silence is measured from that heartbeat. Before then it is measured from
// the start with the longer first timeout. Example: start at 1000 ms, no heartbeat yet (0), first
// timeout 15000 ms: the page times out once now passes 16000.
bool AppController::is_settings_webview_heartbeat_timed_out() const {
  if (!started || !settings_webview.is_visible() || settings_recovery_disabled) return false;
  const int64_t started_ms = settings_webview_started_ms;
  if (started_ms < 1) return false;
  const int64_t now = now_ms();
  const int64_t recovered_ms = settings_recovery_ms;
  if (recovered_ms >= 1 && now - recovered_ms < timings.recovery_cooldown_ms) return false;
  const int64_t heartbeat = settings_heartbeat_ms;
  if (heartbeat >= started_ms) return now - heartbeat > timings.heartbeat_timeout_ms;
  return now - started_ms > timings.first_heartbeat_timeout_ms;
}

void AppController::recover_settings_webview(const char* reason) {
  if (!started) return;
  const std::string why = reason != nullptr ? reason : "unknown";
  // Attempts count from zero. With max_recoveries at 3, calls 1 to 3 recreate the view and the
  // fourth disables recovery.
  const uint32_t attempt = settings_recovery_attempts++;
  const int64_t now = now_ms();
  settings_recovery_ms = now;
  // Zeroing the heartbeat and moving the start mark to now makes the next checks wait on the new
  // page's first heartbeat.
  settings_heartbeat_ms = 0;
  settings_webview_started_ms = now;
  if (attempt < timings.max_recoveries) {
    if (support::logging::should_log(Level::WARN)) {
      support::logging::write(Level::WARN, kWatchdogTag,
                              "Recovering settings webview reason=" + why + " attempt=" + std::to_string(attempt + 1));
    }
    if (settings_webview.recreate()) {
      open_settings_window(false);
    } else {
      support::logging::write(Level::ERROR, kWatchdogTag, "Failed to recreate settings webview");
    }
    return;
  }
  // Setting this makes is_settings_webview_heartbeat_timed_out return false, so tick stops calling
  // here.
  settings_recovery_disabled = true;
  settings_webview.hide();
  support::logging::write(Level::ERROR, kWatchdogTag,
                          "Disabling automatic settings webview recovery after repeated failures reason=" + why +
                              " attempts=" + std::to_string(attempt + 1));
  broadcast({{"type", "SYSTEM_NOTIFICATION"},
             {"payload",
              {{"title", "Settings Window Recovery Disabled"},
               {"message", "The settings window stopped responding repeatedly. Reopen Settings manually to try again."},
               {"level", "error"}}}});
  send_status();
}

void AppController::refresh_hotkeys_after_accessibility_change() {
  // Stopping and starting again re-registers the hotkeys under the new trust. The dictation hotkey
  // mode is then synced onto the restarted manager.
  hotkey_manager.stop();
  hotkey_manager.start();
  sync_voice_to_text_hotkey_mode();
}

}  // namespace zunt::mac
