// Where the host's window sits and how big it is: the overlay's anchoring,
// positions, the hit region and the eased width changes.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "desktop/web_view_host.h"
#include "desktop/web_view_platform_views.h"
#include "os/screen.h"

namespace zunt::mac {
namespace {

// The eased width change lasts 0.3 s, with a tick every 16 ms.
constexpr double kAnimationSeconds = 0.3;
constexpr std::chrono::milliseconds kAnimationInterval{16};  // about 1/60 s

// Uses the steady clock, so changes to the wall clock do not disturb the animation's timing.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `value` moved into [low, high]; `low` wins when the range is empty.
double clamp_into(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

os::Rect WebViewHost::placement_area(bool prefer_mouse) const {
  std::optional<os::Screen> screen;
  if (prefer_mouse) screen = os::screen::under_mouse();
  if (!screen && window_ != 0) screen = os::window::screen(window_);
  if (!screen) screen = os::screen::main();
  // The placement area is the screen's visible frame. The 1440 x 900 rectangle is used only when
  // no screen is found at all.
  return screen ? screen->visible_frame : os::Rect{0, 0, 1440, 900};
}

void WebViewHost::snap_to_anchor(const std::string& anchor) {
  if (window_ == 0) return;
  // Any text other than "top" is stored as "bottom". The window keeps its current size and is
  // placed again.
  anchor_ = anchor == "top" ? "top" : "bottom";
  const os::Rect frame = os::window::frame(window_);
  snap_to_anchor(static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

void WebViewHost::snap_to_anchor(int width, int height) {
  if (window_ == 0 || width < 1 || height < 1) return;
  // Stops any width animation, so its next tick does not overwrite the snapped frame.
  cancel_resize_animation();
  const os::Rect area = placement_area(/*prefer_mouse=*/true);
  // The size is capped to the visible area. For example, a request 1600 wide on a 1440-wide area
  // gives w = 1440.
  const double w = std::min(static_cast<int>(area.width), width);
  const double h = std::min(static_cast<int>(area.height), height);
  double x = area.x + (area.width - w) / 2;
  // Screen y grows upward. "top" sits 10 points below the area's top and "bottom" 2 points above
  // its bottom. For example, with area y 0, height 875 and h 100, top gives y = 765 and bottom
  // gives y = 2.
  double y = anchor_ == "top" ? area.y + area.height - h - 10 : area.y + 2;
  // Keeps the whole frame inside the area. When the range is empty, area.x or area.y wins.
  x = clamp_into(x, area.x, area.x + area.width - w);
  y = clamp_into(y, area.y, area.y + area.height - h);
  os::window::set_frame(window_, os::Rect{x, y, w, h});
  // The web view is made to fill the window's content again.
  if (web_view_ != 0) os::web_view::set_frame(web_view_, os::Rect{0, 0, w, h});
}

void WebViewHost::set_position(int x, int y) {
  if (window_ != 0) os::window::set_frame_origin(window_, os::Point{static_cast<double>(x), static_cast<double>(y)});
}

void WebViewHost::get_position(int& x, int& y) const {
  x = 0;
  y = 0;
  if (window_ == 0) return;
  const os::Rect frame = os::window::frame(window_);
  // Truncates toward zero rather than rounding.
  x = static_cast<int>(frame.x);
  y = static_cast<int>(frame.y);
}

bool WebViewHost::contains_screen_point(double x, double y) const {
  return window_ != 0 && os::window::frame(window_).contains(os::Point{x, y});
}

bool WebViewHost::contains_hit_region_screen_point(double x, double y) const {
  if (window_ == 0) return false;
  const os::Rect frame = os::window::frame(window_);
  if (!frame.contains(os::Point{x, y})) return false;
  std::lock_guard<std::mutex> guard(hit_region_mutex_);
  // With no region, or one under 1 point wide or tall, the whole window counts.
  if (!hit_region_valid_ || hit_width_ < 1 || hit_height_ < 1) return true;
  const double local_x = x - frame.x;
  // Turns the bottom-up screen point into top-down window coordinates. For example, frame y 100
  // and height 300 with y = 350 gives local_y = 300 - 250 = 50.
  const double local_y = frame.height - (y - frame.y);
  return local_x >= hit_x_ && local_x <= hit_x_ + hit_width_ && local_y >= hit_y_ && local_y <= hit_y_ + hit_height_;
}

void WebViewHost::set_hit_region(int x, int y, int width, int height) {
  if (window_ == 0) return;
  {
    // The lock guards the copy that contains_hit_region_screen_point reads from other threads.
    std::lock_guard<std::mutex> guard(hit_region_mutex_);
    hit_x_ = x;
    hit_y_ = y;
    hit_width_ = width;
    hit_height_ = height;
    hit_region_valid_ = true;
  }
  // Only the overlay has a hit test view. Its copy serves the panel's own click test on the main
  // thread.
  if (hit_test_view_) {
    hit_test_view_->hit_region = os::Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                                          static_cast<double>(height)};
    hit_test_view_->hit_region_valid = true;
  }
}

void WebViewHost::clear_hit_region() {
  if (window_ == 0) return;
  {
    std::lock_guard<std::mutex> guard(hit_region_mutex_);
    hit_region_valid_ = false;
  }
  if (hit_test_view_) hit_test_view_->hit_region_valid = false;
}

void WebViewHost::resize(int width, int height) {
  if (window_ == 0 || width < 1 || height < 1) return;
  // Only the content size changes. The position is left to the window.
  os::window::set_content_size(window_, os::Size{static_cast<double>(width), static_cast<double>(height)});
}

void WebViewHost::resize_centered(int width, int height) {
  if (window_ == 0 || width < 1 || height < 1) return;
  const os::Rect frame = os::window::frame(window_);
  std::optional<os::Screen> screen;
  if (overlay_) screen = os::screen::under_mouse();
  if (!screen) screen = os::window::screen(window_);
  if (!screen) screen = os::screen::main();
  const os::Rect whole = screen ? screen->frame : os::Rect{0, 0, 1440, 900};
  const os::Rect area = screen ? screen->visible_frame : whole;
  const double w = width;
  const double h = height;
  const os::Point centre{frame.x + frame.width / 2, frame.y + frame.height / 2};
  // When the current centre lies on the chosen screen, the window stays centred on it; otherwise
  // it is centred in the visible area. For example, a frame at x 100 and 400 wide resized to 600
  // gives x = 0. The bottom edge y is kept, then both are clamped into the area.
  double x = whole.contains(centre) ? centre.x - w / 2 : area.x + (area.width - w) / 2;
  double y = frame.y;
  x = clamp_into(x, area.x, area.x + area.width - w);
  y = clamp_into(y, area.y, area.y + area.height - h);
  os::window::set_frame(window_, os::Rect{x, y, w, h});
}

void WebViewHost::resize_animated(int width, int height) {
  if (window_ == 0 || width < 1 || height < 1) return;
  const os::Rect frame = os::window::frame(window_);
  // A height change of more than 1 point skips the animation and resizes at once, centred.
  if (std::abs(height - std::round(frame.height)) > 1) {
    cancel_resize_animation();
    resize_centered(width, height);
    return;
  }
  // Does nothing when the rounded width already matches.
  if (std::round(frame.width) == width) return;
  const double start = frame.width;
  // A running animation is replaced, and the new one starts from the current frame width, so it
  // continues smoothly from where the old one stopped.
  if (animating_) cancel_resize_animation();
  const double centre_x = frame.x + frame.width / 2;
  // Changes under 4 points are applied at once, around the same centre and clamped like the
  // animated frames.
  if (std::abs(start - width) < 4) {
    const os::Rect area = placement_area(overlay_);
    const double x = clamp_into(centre_x - width / 2.0, area.x, area.x + area.width - width);
    const double y = clamp_into(frame.y, area.y, area.y + area.height - height);
    os::window::set_frame(window_, os::Rect{x, y, static_cast<double>(width), static_cast<double>(height)});
    return;
  }
  animation_start_width_ = start;
  animation_target_width_ = width;
  animation_target_height_ = height;
  animation_center_x_ = centre_x;
  animation_start_time_ = now_seconds();
  animating_ = true;
  // The closure captures this. destroy_host, which the destructor calls, cancels the timer.
  resize_timer_ = os::MainLoop::instance().start_timer(kAnimationInterval, [this] { animation_tick(); });
}

void WebViewHost::animation_tick() {
  if (!animating_ || window_ == 0) {
    cancel_resize_animation();
    return;
  }
  // t runs from 0 to 1 and p eases out cubically. For example, t = 0.5 gives p = 0.875, so from
  // 400 to 800 the width is 750.
  const double t = std::min(1.0, (now_seconds() - animation_start_time_) / kAnimationSeconds);
  const double p = 1 - std::pow(1 - t, 3);
  const double width = animation_start_width_ + (animation_target_width_ - animation_start_width_) * p;
  const os::Rect area = placement_area(overlay_);
  const os::Rect frame = os::window::frame(window_);
  // The window is re-centred on the starting centre and clamped into the area. Its y is kept, and
  // the target height is applied on every tick.
  const double x = clamp_into(animation_center_x_ - width / 2, area.x, area.x + area.width - width);
  os::window::set_frame(window_, os::Rect{x, frame.y, width, animation_target_height_});
  // The last tick, with t at 1, sets the exact target width and then stops the timer.
  if (t >= 1) cancel_resize_animation();
}

void WebViewHost::cancel_resize_animation() {
  // Can be called at any time, and calling it twice does nothing more.
  if (resize_timer_ != 0) os::MainLoop::instance().cancel_timer(resize_timer_);
  resize_timer_ = 0;
  animating_ = false;
}

}  // namespace zunt::mac
