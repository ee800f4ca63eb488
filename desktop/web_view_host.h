#pragma once
// One native window with one embedded web view showing the application's
// web interface: the settings window (an ordinary titled window) or the
// overlay (a borderless, non-activating floating panel that never takes the
// keyboard focus, is pinned to the top or bottom of the screen under the
// mouse, takes clicks only inside its declared hit region and replays mouse
// events into its page).
//
// The page is served from the interface folder under the "zunt-app" scheme;
// pages and native code exchange JSON messages {"type", "payload"}. Messages
// for the overlay are held back until its page reports "OVERLAY_READY", so
// that none is lost while it loads; at most `kMaxPendingOverlayMessages` are
// held, the oldest dropped first (the page asks for the current state when it
// is ready).
//
// Main thread only, except `contains_hit_region_screen_point`, which reads
// the hit region under its own lock. Every operation does nothing (or answers
// false, or 0) while there is no window; sizes below 1 are ignored.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "os/main_loop.h"
#include "os/web_view.h"
#include "os/window.h"

namespace zunt::mac {

struct WebViewOptions {
  std::string title;  // window title (settings window only)
  int width = 1000;   // initial content size in points
  int height = 700;
  bool transparent = false;    // clear, shadowless window; web view without background
  bool always_on_top = false;  // window level 25
  bool overlay = false;        // the overlay panel instead of a window
  bool resizable = true;
  bool decorated = true;  // standard title bar and buttons
};

class ZuntScriptBridge;
class ZuntSchemeHandler;
class ZuntPanel;
class ZuntHitTestView;

class WebViewHost {
 public:
  using MessageCallback = std::function<void(const nlohmann::json&)>;

  static constexpr std::size_t kMaxPendingOverlayMessages = 256;

  WebViewHost() = default;
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Builds the window and its web view and starts loading the page; does
  // not show the window. False, with no window, when the interface folder
  // cannot be found. Replaces any earlier window; the overlay's held-back
  // messages and readiness start afresh.
  bool create(const WebViewOptions& options, MessageCallback on_message);
  bool is_created() const { return window_ != 0; }
  void show();
  void hide();
  bool is_visible() const;

  // Overlay placement on the screen under the mouse: "top", or "bottom" for
  // any other text.
  void snap_to_anchor(const std::string& anchor);
  void snap_to_anchor(int width, int height);

  // Screen coordinates in points, origin at the bottom-left of the main screen.
  void set_position(int x, int y);
  void get_position(int& x, int& y) const;
  bool contains_screen_point(double x, double y) const;
  // Any thread. Inside the window and its hit region (edges included); the
  // whole window counts while no region, or an empty one, is set.
  bool contains_hit_region_screen_point(double x, double y) const;

  // In points from the window's top-left corner, y growing downward.
  void set_hit_region(int x, int y, int width, int height);
  void clear_hit_region();

  void resize(int width, int height);
  void resize_centered(int width, int height);
  // Eases the width over 0.3 s (a height change applies at once).
  void resize_animated(int width, int height);
  void cancel_resize_animation();
  bool is_resize_animating() const { return animating_; }

  void set_ignores_mouse_events(bool ignores);
  // Tells the page the pointer has left whatever it hovered.
  void clear_js_hover();

  // Rebuilds window and page with the stored options, keeping place, size
  // and visibility. False when `create` never ran or fails now.
  bool recreate();
  void destroy_host();

  // Sends one message to the page (the overlay holds it back until ready).
  // Text that is not valid UTF-8 goes out with U+FFFD in its place.
  void send_message(const nlohmann::json& message);
  // Every message from the page arrives here.
  void dispatch_incoming(const nlohmann::json& message);
  // Delivers one serialised message to the page now; an evaluation that did
  // not run is tried again 40 ms later, at most three evaluations in all.
  void post_message_json(const std::string& text);
  void flush_overlay_pending_messages();

  const WebViewOptions& options() const { return options_; }
  os::WindowId window() const { return window_; }
  os::WebViewId web_view() const { return web_view_; }
  const std::string& anchor() const { return anchor_; }
  bool overlay_ready() const;
  // For tests: the overlay's messages held back until its page is ready.
  std::size_t pending_message_count_for_testing() const;

 private:
  friend class ZuntPanel;

  // The chosen screen's visible frame for placement: the screen under the
  // mouse (for the overlay, or always when `prefer_mouse`), else the
  // window's, else the main one, else 1440 x 900 at the origin.
  os::Rect placement_area(bool prefer_mouse) const;
  void animation_tick();
  void evaluate_delivery(std::string script, int attempt);
  void handle_panel_mouse_event(const os::MouseEvent& event);

  os::WindowId window_ = 0;
  os::WebViewId web_view_ = 0;
  std::shared_ptr<ZuntScriptBridge> script_bridge_;
  std::shared_ptr<ZuntSchemeHandler> scheme_handler_;
  std::shared_ptr<ZuntPanel> panel_;
  // Lives exactly as long as the current web view; delayed work holds a weak
  // reference and does nothing once the view it was meant for is gone.
  std::shared_ptr<int> page_alive_;

  bool overlay_ = false;
  std::string anchor_ = "bottom";

  mutable std::mutex hit_region_mutex_;
  int hit_x_ = 0;
  int hit_y_ = 0;
  int hit_width_ = 0;
  int hit_height_ = 0;
  bool hit_region_valid_ = false;
  std::shared_ptr<ZuntHitTestView> hit_test_view_;

  os::MainLoop::TimerId resize_timer_ = 0;
  bool animating_ = false;
  double animation_start_width_ = 0;
  double animation_target_width_ = 0;
  double animation_target_height_ = 0;
  double animation_center_x_ = 0;
  double animation_start_time_ = 0;

  MessageCallback on_message_;
  WebViewOptions options_;
  bool created_ = false;

  mutable std::mutex pending_mutex_;
  std::deque<std::string> pending_;
  bool overlay_ready_ = false;
  bool pending_overflow_logged_ = false;
};

}  // namespace zunt::mac
