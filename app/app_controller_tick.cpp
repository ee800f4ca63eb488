// The 0.5 s tick on the main thread.

#include <iostream>

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::tick() {
  if (!started) return;
  process_deferred_hold_stop();
}

void AppController::process_deferred_hold_stop() {
  if (runtime_paused) {
    deferred_hold_stop_pending = false;
    deferred_hold_stop_requested_ms = 0;
    return;
  }
  if (!deferred_hold_stop_pending.exchange(false)) return;
  const int64_t requested = deferred_hold_stop_requested_ms.exchange(0);
  if (requested >= 1) std::cerr << "[STT_DIAG] hold_stop_deferred_latency_ms=" << now_ms() - requested << std::endl;
  if (voice_to_text_feature.is_recording()) voice_to_text_feature.stop();
}

void AppController::mark_settings_webview_started() { settings_webview_started_ms = now_ms(); }

}  // namespace zunt::mac
