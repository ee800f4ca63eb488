// Building, showing and tearing down the host's window and web view.

#include "desktop/web_view_host.h"

#include <cmath>

#include "desktop/web_view_interface_folder.h"
#include "desktop/web_view_platform_views.h"
#include "desktop/web_view_scripts.h"
#include "desktop/zunt_nav_delegate.h"
#include "desktop/zunt_scheme_handler.h"
#include "os/application.h"

namespace zunt::mac {
namespace {

// Turns the options into a window description. The overlay becomes a floating panel that cannot
// become key and has its own style flags. Every other window keeps a title and a minimise button.
// An undecorated one loses its close button and extends its content under a hidden, transparent
// title bar. The 200, 200 origin only lasts until create centres the window.
os::WindowDescription describe_window(const WebViewOptions& options) {
  os::WindowDescription description;
  description.content_rect = os::Rect{200, 200, static_cast<double>(options.width), static_cast<double>(options.height)};
  if (options.overlay) {
    description.panel = true;
    description.can_become_key = false;
    description.style = os::WindowStyle{false, false, false, false, false, true};
    description.floating_panel = true;
    description.becomes_key_only_if_needed = true;
    description.accepts_mouse_moved_events = true;
  } else {
    description.title = options.title;
    auto& style = description.style;
    style.titled = true;
    style.closable = options.decorated;
    style.miniaturizable = true;
    style.resizable = options.resizable;
    style.full_size_content_view = !options.decorated;
    if (!options.decorated) {
      description.title_hidden = true;
      description.titlebar_transparent = true;
      description.standard_buttons_hidden = true;
    }
  }
  // Closing does not release the window, so its handle stays for show or for destroy_host to
  // destroy.
  description.released_when_closed = false;
  if (options.always_on_top) description.level = 25;
  if (options.overlay) description.collection_behavior = os::CollectionBehavior{true, true, true};
  if (options.transparent) {
    description.opaque = false;
    description.clear_background = true;
    description.has_shadow = false;
  }
  return description;
}

// For the overlay the address ends in "/index.html?window=overlay", so the one page can tell which
// window it runs in.
std::string page_address(bool overlay) {
  std::string address = std::string(kAppScheme) + "://" + kLocalPageHost + "/index.html";
  if (overlay) address += "?window=overlay";
  return address;
}

}  // namespace

WebViewHost::~WebViewHost() { destroy_host(); }

bool WebViewHost::create(const WebViewOptions& options, MessageCallback on_message) {
  // Any earlier window, web view and helper objects go first, so a second create replaces them.
  destroy_host();
  options_ = options;
  on_message_ = std::move(on_message);
  // Set before the folder lookup, so recreate can still try again with these options after this
  // call fails.
  created_ = true;
  overlay_ = options.overlay;
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    pending_.clear();
    // A settings window counts as ready at once. Only the overlay holds messages back until its
    // page reports it is ready.
    overlay_ready_ = !overlay_;
    pending_overflow_logged_ = false;
  }

  const auto folder = find_interface_folder();
  // Returns with window_ still 0, so every other operation stays a no-op.
  if (!folder) return false;

  window_ = os::window::create(describe_window(options));
  os::window::center(window_);
  // The web view's bounds are in the window's content coordinates, so they start at 0, 0 with the
  // requested size.
  const os::Rect bounds{0, 0, static_cast<double>(options.width), static_cast<double>(options.height)};

  // Both objects are shared into the closures below. destroy_host clears the bridge's owner, so a
  // late script message does not reach the host.
  script_bridge_ = std::make_shared<ZuntScriptBridge>(this);
  scheme_handler_ = std::make_shared<ZuntSchemeHandler>(*folder);
  os::WebViewConfiguration configuration;
  // The bridge script goes first because the console capture script returns early unless
  // window.chrome.webview already exists.
  configuration.user_scripts.push_back(os::UserScript{web_view_scripts::kBridge, true, true});
  configuration.user_scripts.push_back(os::UserScript{web_view_scripts::kConsoleCapture, true, true});
  if (overlay_) configuration.user_scripts.push_back(os::UserScript{web_view_scripts::kOverlayWindowType, true, true});
  configuration.scheme_handlers[kAppScheme] = [handler = scheme_handler_](const os::SchemeRequest& request) {
    return handler->start_task(request);
  };
  configuration.message_handlers["zunt"] = [bridge = script_bridge_](const nlohmann::json& body) {
    bridge->did_receive_script_message(body);
  };
  // Only the overlay, which never becomes key, lets a first click on it act.
  configuration.accepts_first_mouse = overlay_;
  configuration.resizes_with_window = true;
  web_view_ = os::web_view::create(window_, bounds, std::move(configuration));
  // Together with the clear window from describe_window, this lets transparent parts of the page
  // show what is behind.
  if (options.transparent) os::web_view::set_draws_background(web_view_, false);

  // Overlay only. The hit test view decides which clicks the panel takes, and the mouse observer
  // replays events into the page through handle_panel_mouse_event.
  if (overlay_) {
    hit_test_view_ = std::make_shared<ZuntHitTestView>(window_);
    os::window::set_hit_test(window_, [view = hit_test_view_](os::Point local) { return view->hit_test(local); });
    panel_ = std::make_shared<ZuntPanel>(this);
    os::window::set_mouse_event_observer(window_,
                                         [panel = panel_](const os::MouseEvent& event) { panel->send_event(event); });
  }
  // A fresh token for this web view. destroy_host reset the previous one, so weak references held
  // for the old view have expired.
  page_alive_ = std::make_shared<int>(0);

  os::web_view::set_navigation_delegate(web_view_, ZuntNavDelegate::for_web_view(web_view_));
  // Loading starts here. The window stays hidden until show.
  os::web_view::load(web_view_, page_address(overlay_));
  return true;
}

bool WebViewHost::is_visible() const { return window_ != 0 && os::window::is_visible(window_); }

void WebViewHost::show() {
  if (window_ == 0) return;
  cancel_resize_animation();
  // The overlay is placed again on the screen under the mouse each time it appears, and it is
  // shown without activating so it never takes the focus.
  if (overlay_) {
    snap_to_anchor(anchor_);
    os::window::show_without_activating(window_);
    return;
  }
  os::window::deminiaturize(window_);
  os::window::show(window_);
  os::Application::shared().activate_ignoring_other_apps();
}

void WebViewHost::hide() {
  if (window_ == 0) return;
  cancel_resize_animation();
  os::window::deminiaturize(window_);
  os::window::hide(window_);
}

bool WebViewHost::recreate() {
  if (!created_) return false;
  // Falls back to the stored size at the origin when there is no window, for example after a
  // failed create.
  os::Rect noted{0, 0, static_cast<double>(options_.width), static_cast<double>(options_.height)};
  bool was_visible = false;
  if (window_ != 0) {
    const os::Rect frame = os::window::frame(window_);
    // Rounded, for example a frame of 100.4, 200.6, 800.2 x 600 is noted as 100, 201, 800 x 600.
    noted = os::Rect{std::round(frame.x), std::round(frame.y), std::round(frame.width), std::round(frame.height)};
    was_visible = os::window::is_visible(window_);
  }
  destroy_host();
  const WebViewOptions options = options_;
  MessageCallback on_message = on_message_;
  if (!create(options, std::move(on_message))) return false;
  // The size is restored only when it is at least 1 x 1, matching the rule that smaller sizes are
  // ignored.
  if (noted.width >= 1 && noted.height >= 1) os::window::set_content_size(window_, noted.size());
  os::window::set_frame_origin(window_, noted.origin());
  if (was_visible) show();
  return true;
}

void WebViewHost::destroy_host() {
  // The timer goes first, so animation_tick cannot run against a window that is being torn down.
  cancel_resize_animation();
  // The bridge and panel are shared with closures that may outlive this call, so they are detached
  // before anything is destroyed; their methods check owner for null.
  if (script_bridge_) script_bridge_->owner = nullptr;
  if (panel_) panel_->owner = nullptr;
  if (web_view_ != 0) {
    // The handler is removed before the view is destroyed, so no message arrives for it
    // afterwards.
    os::web_view::remove_message_handler(web_view_, "zunt");
    os::web_view::destroy(web_view_);
  }
  if (window_ != 0) os::window::destroy(window_);
  // Zero handles are the "no window" state that every operation checks.
  window_ = 0;
  web_view_ = 0;
  hit_test_view_.reset();
  panel_.reset();
  script_bridge_.reset();
  scheme_handler_.reset();
  // Expires the weak references that delayed work holds for this view.
  page_alive_.reset();
}

void WebViewHost::set_ignores_mouse_events(bool ignores) {
  if (window_ != 0) os::window::set_ignores_mouse_events(window_, ignores);
}

void WebViewHost::clear_js_hover() {
  // Needs both handles. The script sends mouseout and mouseleave to the last hovered element and
  // forgets it.
  if (window_ != 0 && web_view_ != 0) os::web_view::evaluate_script(web_view_, web_view_scripts::kHoverClear);
}

}  // namespace zunt::mac
