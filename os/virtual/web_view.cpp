/*
 * Implements the program-facing web view functions by forwarding each one to the WebViewDevice
 * owned by the Desktop singleton, moving arguments that are taken by value. All state and
 * threading behaviour live in that device.
 */
#include "os/web_view.h"

#include "os/virtual/desktop.h"

namespace os::web_view {
namespace {

// Every function below reaches the device through this accessor, with one lookup per call.
virtual_desktop::WebViewDevice& device() { return Desktop::instance().web_views(); }

}  // namespace

WebViewId create(WindowId window, const Rect& frame, WebViewConfiguration configuration) {
  return device().create(window, frame, std::move(configuration));
}
void destroy(WebViewId id) { device().destroy(id); }
void set_navigation_delegate(WebViewId id, NavigationDelegate delegate) {
  device().set_navigation_delegate(id, std::move(delegate));
}
void remove_message_handler(WebViewId id, const std::string& name) { device().remove_message_handler(id, name); }
void load(WebViewId id, const std::string& url) { device().load(id, url); }
std::optional<std::string> url(WebViewId id) { return device().url(id); }
void evaluate_script(WebViewId id, const std::string& script, ScriptCompletion completion) {
  device().evaluate_script(id, script, std::move(completion));
}
void set_frame(WebViewId id, const Rect& frame) { device().set_frame(id, frame); }
Rect frame(WebViewId id) { return device().frame(id); }
void set_draws_background(WebViewId id, bool draws) { device().set_draws_background(id, draws); }

}  // namespace os::web_view
