// The floating overlay: created once at start, anchored at the top or the
// bottom of the screen under the pointer, forced open when dictation starts,
// expanded and collapsed (collapses wait and are cancelled by anything newer),
// and told whether the front application has an (editable) selection.

#include <algorithm>

#include "app/app_controller.h"
#include "os/mouse.h"
#include "os/screen.h"
#include "os/system_log.h"
#include "support/thread_manager.h"

namespace zunt::mac {
namespace {

// The display number of the screen under the pointer: the first screen
// holding it, else the main screen; 0 when there is none.
uint32_t current_cursor_screen_id() {
  if (auto screen = os::screen::containing(os::mouse::location())) return screen->id;
  if (auto screen = os::screen::main()) return screen->id;
  return 0;
}

// The height of the screen holding the point, else of the main screen,
// else 900.
int screen_height_at(int x, int y) {
  auto screen = os::screen::containing(os::Point{static_cast<double>(x), static_cast<double>(y)});
  if (!screen) screen = os::screen::main();
  return screen ? static_cast<int>(screen->frame.height) : 900;
}

}  // namespace

void AppController::ensure_overlay_window() {
  if (overlay_webview.is_created()) return;
  WebViewOptions options;
  options.width = 80;
  options.height = 60;
  options.transparent = true;
  options.always_on_top = true;
  options.overlay = true;
  options.resizable = true;
  options.decorated = true;
  if (!overlay_webview.create(options, [this](const json& message) { on_message_from_overlay(message); })) {
    os::system_log("[AppController] Failed to create overlay webview");
    return;
  }
  overlay_webview.snap_to_anchor(settings_store.get_string("overlay.position", "bottom"));
  overlay_screen_id = current_cursor_screen_id();
  if (settings_store.get_bool("overlay.enabled", true)) overlay_webview.show();
}

void AppController::reposition_overlay() {
  const std::string anchor = settings_store.get_string("overlay.position", "bottom");
  overlay_webview.snap_to_anchor(anchor);
  overlay_screen_id = current_cursor_screen_id();
  int x = 0;
  int y = 0;
  overlay_webview.get_position(x, y);
  send_to_overlay({{"type", "OVERLAY_POSITION"},
                   {"payload", {{"y", y}, {"screenHeight", screen_height_at(x, y)}, {"anchor", anchor}}}});
}

void AppController::follow_mouse_screen_if_needed() {
  if (!settings_store.get_bool("overlay.enabled", true) || !overlay_webview.is_visible() || overlay_dragging) return;
  const uint32_t screen = current_cursor_screen_id();
  if (screen != 0 && screen != overlay_screen_id) reposition_overlay();
}

void AppController::force_overlay_visible_for_stt_start() {
  if (!settings_store.get_bool("overlay.enabled", true)) return;
  if (!os::MainLoop::is_main_thread()) {
    post_while_alive(std::chrono::milliseconds(0), [this] {
      if (started) force_overlay_visible_for_stt_start();
    });
    return;
  }
  reposition_overlay();
  if (!overlay_webview.is_visible()) overlay_webview.show();
  ++overlay_collapse_generation;
  os::system_log("[STT_DIAG] overlay_force_open hotkey_to_overlay_ms=", now_ms() - last_hotkey_press_ms);
  refresh_overlay_editability_async(true, false, false, false);
}

void AppController::set_overlay_expanded(bool expanded) {
  if (expanded == overlay_expanded) return;
  overlay_expanded = expanded;
  // A collapsed overlay forgets the selection it was showing; the next
  // expansion probes afresh.
  if (!expanded) selection_service.clear_cache();
  send_to_overlay({{"type", "OVERLAY_EXPANDED"}, {"payload", {{"expanded", expanded}}}});
}

void AppController::schedule_overlay_collapse_if_idle(int delay_ms) {
  const uint64_t generation = ++overlay_collapse_generation;
  post_while_alive(std::chrono::milliseconds(std::max(delay_ms, 0)), [this, generation] {
    if (!started || overlay_collapse_generation != generation || !overlay_expanded || recording_state_active ||
        tts_active) {
      return;
    }
    set_overlay_expanded(false);
    send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", {{"state", "idle"}}}});
  });
}

void AppController::send_overlay_editability(bool has_selection, bool is_editable, bool pending) {
  overlay_has_selection = has_selection;
  overlay_is_editable = is_editable;
  send_to_overlay({{"type", "OVERLAY_EDITABILITY"},
                   {"payload", {{"has_selection", has_selection}, {"is_editable", is_editable}, {"pending", pending}}}});
}

void AppController::refresh_overlay_editability_async(bool send_pending, bool expand_if_selected,
                                                      bool collapse_if_empty, bool use_clipboard_fallback) {
  const uint64_t generation = ++overlay_editability_generation;
  if (send_pending) send_overlay_editability(false, false, true);
  // The probe may wait for the main thread (the clipboard fallback copies
  // there), so it runs on a registered thread that shut-down joins while it
  // keeps the main queue moving; a stopped controller starts none.
  if (!started) return;
  support::ThreadManager::instance().spawn([this, generation, expand_if_selected, collapse_if_empty,
                                            use_clipboard_fallback] {
    if (!started) return;
    SelectionResult result = selection_service.probe_selected_text();
    const bool empty = !result.ok || result.text.empty();
    if (use_clipboard_fallback && empty && overlay_editability_generation == generation) {
      os::system_log("[AppController] AX probe empty, trying clipboard fallback");
      result = selection_service.read_selected_text_via_clipboard_fallback();
    }
    const bool has = result.ok && !result.text.empty();
    const bool editable = has && result.editable;
    post_while_alive(std::chrono::milliseconds(0), [this, generation, has, editable, expand_if_selected,
                                                      collapse_if_empty] {
      if (!started || overlay_editability_generation != generation) return;
      send_overlay_editability(has, editable, false);
      if (has) {
        if (expand_if_selected && !overlay_expanded) set_overlay_expanded(true);
      } else if (collapse_if_empty && overlay_expanded && !recording_state_active && !tts_active) {
        set_overlay_expanded(false);
      }
    });
  });
}

}  // namespace zunt::mac
