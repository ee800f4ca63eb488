// The floating overlay: created once at start, shown for dictation.

#include "app/app_controller.h"
#include "os/mouse.h"
#include "os/screen.h"

namespace zunt::mac {

namespace {

// The display number of the screen under the pointer, else of the main
// screen; 0 when there is none.
uint32_t current_cursor_screen_id() {
  if (const auto screen = os::screen::containing(os::mouse::location())) return screen->id;
  if (const auto screen = os::screen::main()) return screen->id;
  return 0;
}

}  // namespace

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

void AppController::follow_mouse_screen_if_needed() {
  const uint32_t screen = current_cursor_screen_id();
  if (screen == 0 || screen == overlay_screen_id) return;
  overlay_webview.snap_to_anchor(settings_store.get_string("overlay.position", "bottom"));
  overlay_screen_id = screen;
}

}  // namespace zunt::mac
