// The floating overlay: created once at start, shown for dictation.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::ensure_overlay_window() {
  if (overlay_webview.is_created() || !settings_store.get_bool("overlay.enabled", true)) return;
  WebViewOptions options;
  options.width = 420;
  options.height = 120;
  options.transparent = true;
  options.always_on_top = true;
  options.overlay = true;
  options.resizable = false;
  options.decorated = false;
  overlay_webview.create(options, [this](const json& message) { on_message_from_overlay(message); });
}

void AppController::install_overlay_monitors() {}

void AppController::remove_overlay_monitors() {}

void AppController::force_overlay_visible_for_stt_start() {
  os::MainLoop::instance().post([this] {
    if (started) overlay_webview.show();
  });
}

void AppController::schedule_overlay_collapse_if_idle(int delay_ms) { ++overlay_collapse_generation; }

void AppController::set_overlay_expanded(bool expanded) {
  if (expanded == overlay_expanded) return;
  overlay_expanded = expanded;
  send_to_overlay({{"type", "OVERLAY_EXPANDED"}, {"payload", {{"expanded", expanded}}}});
}

// Placement on the pointer's screen is not built yet: the overlay stays
// where it was created.
void AppController::reposition_overlay() {}

}  // namespace zunt::mac
