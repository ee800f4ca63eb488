#pragma once
// The small platform-facing objects a web-view host hands to its window and
// web view: the script bridge, the overlay panel's event replay and its
// hit-test view. Each forwards to its host, and does nothing once the host
// has let go of it.

#include <nlohmann/json.hpp>

#include "os/geometry.h"
#include "os/window.h"

namespace zunt::mac {

class WebViewHost;

// Registered as the page's "zunt" script message handler.
class ZuntScriptBridge {
 public:
  explicit ZuntScriptBridge(WebViewHost* owner) : owner(owner) {}
  // Turns what the page posted into a JSON message and dispatches it;
  // anything malformed is dropped without a word.
  void did_receive_script_message(const nlohmann::json& body) const;

  WebViewHost* owner;  // not owned; null once the host let go
};

// The overlay panel: never the key window, so it replays the mouse into its
// page itself.
class ZuntPanel {
 public:
  explicit ZuntPanel(WebViewHost* owner) : owner(owner) {}
  void send_event(const os::MouseEvent& event) const;

  WebViewHost* owner;
};

// The overlay's content view: with a valid region, only clicks inside it
// reach a view; everything else falls through the panel.
class ZuntHitTestView {
 public:
  explicit ZuntHitTestView(os::WindowId window) : window_(window) {}
  // `local` in the view's own coordinates (origin bottom-left).
  bool hit_test(os::Point local) const;

  os::Rect hit_region;  // from the top-left corner, y growing downward
  bool hit_region_valid = false;

 private:
  os::WindowId window_;
};

}  // namespace zunt::mac
