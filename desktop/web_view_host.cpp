#include "desktop/web_view_host.h"

namespace zunt::mac {

WebViewHost::~WebViewHost() {
  if (window_ != 0) os::window::destroy(window_);
}

bool WebViewHost::create(const WebViewOptions& options, MessageCallback on_message) {
  if (window_ != 0) os::window::destroy(window_);
  options_ = options;
  on_message_ = std::move(on_message);
  os::WindowDescription description;
  description.title = options.title;
  description.width = options.width;
  description.height = options.height;
  description.panel = options.overlay;
  description.titled = options.decorated;
  description.resizable = options.resizable;
  description.transparent = options.transparent;
  description.level = options.always_on_top ? 25 : 0;
  window_ = os::window::create(description);
  return window_ != 0;
}

void WebViewHost::show() {
  if (window_ != 0) os::window::show(window_);
}

void WebViewHost::hide() {
  if (window_ != 0) os::window::hide(window_);
}

bool WebViewHost::is_visible() const { return window_ != 0 && os::window::is_visible(window_); }

void WebViewHost::send_message(const nlohmann::json& message) {
  if (window_ == 0) return;
  std::lock_guard<std::mutex> guard(messages_mutex_);
  delivered_.push_back(message);
}

std::vector<nlohmann::json> WebViewHost::delivered_messages() const {
  std::lock_guard<std::mutex> guard(messages_mutex_);
  return delivered_;
}

void WebViewHost::receive_from_page(const nlohmann::json& message) {
  if (on_message_) on_message_(message);
}

}  // namespace zunt::mac
