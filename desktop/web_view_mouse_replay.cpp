// The overlay panel is never the key window, so its page would not see the
// pointer hover or click; the panel replays those events into the page as
// scripts, and its content view lets clicks outside the hit region fall
// through.

#include "desktop/web_view_host.h"
#include "desktop/web_view_platform_views.h"
#include "desktop/web_view_scripts.h"

namespace zunt::mac {

bool ZuntHitTestView::hit_test(os::Point local) const {
  const os::Rect bounds = os::window::frame(window_);
  const bool inside_view = local.x >= 0 && local.x <= bounds.width && local.y >= 0 && local.y <= bounds.height;
  if (!hit_region_valid) return inside_view;
  const double flipped_y = bounds.height - local.y;
  const bool inside_region = local.x >= hit_region.x && local.x <= hit_region.max_x() && flipped_y >= hit_region.y &&
                             flipped_y <= hit_region.max_y();
  return inside_region && inside_view;
}

void ZuntPanel::send_event(const os::MouseEvent& event) const {
  if (owner != nullptr) owner->handle_panel_mouse_event(event);
}

void WebViewHost::handle_panel_mouse_event(const os::MouseEvent& event) {
  if (window_ == 0 || web_view_ == 0 || os::window::is_key(window_)) return;
  const bool button = event.kind == os::MouseEventKind::left_down || event.kind == os::MouseEventKind::left_up;
  if (button && hit_test_view_ && !hit_test_view_->hit_test(event.location_in_window)) return;

  // Page coordinates: from the web view's top-left corner, y growing downward.
  const os::Rect view = os::web_view::frame(web_view_);
  const double x = event.location_in_window.x - view.x;
  const double y = view.height - (event.location_in_window.y - view.y);
  switch (event.kind) {
    case os::MouseEventKind::moved:
    case os::MouseEventKind::left_dragged: {
      const bool inside = x >= 0 && x <= view.width && y >= 0 && y <= view.height;
      os::web_view::evaluate_script(web_view_, inside ? web_view_scripts::hover(x, y) : web_view_scripts::kHoverClear);
      break;
    }
    case os::MouseEventKind::left_down:
      os::web_view::evaluate_script(web_view_, web_view_scripts::press(x, y));
      break;
    case os::MouseEventKind::left_up:
      os::web_view::evaluate_script(web_view_, web_view_scripts::release(x, y));
      break;
  }
  // The window then dispatches the event as usual.
}

}  // namespace zunt::mac
