// The 0.5 s tick on the main thread.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::tick() {}

void AppController::mark_settings_webview_started() { settings_webview_started_ms = now_ms(); }

}  // namespace zunt::mac
