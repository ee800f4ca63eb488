#pragma once
// One native window with one embedded web view showing the application's
// web interface: the settings window or the floating overlay panel.
//
// Main thread only. Every operation does nothing (or answers false) before
// `create` has built the window.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/window.h"

namespace zunt::mac {

struct WebViewOptions {
  std::string title;
  int width = 1000;
  int height = 700;
  bool transparent = false;
  bool always_on_top = false;
  bool overlay = false;
  bool resizable = true;
  bool decorated = true;
};

class WebViewHost {
 public:
  using MessageCallback = std::function<void(const nlohmann::json&)>;

  WebViewHost() = default;
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Builds the window and its web view; does not show it.
  bool create(const WebViewOptions& options, MessageCallback on_message);
  bool is_created() const { return window_ != 0; }
  void show();
  void hide();
  bool is_visible() const;

  // Delivers one message to the page.
  void send_message(const nlohmann::json& message);
  // What reached the page so far, oldest first.
  std::vector<nlohmann::json> delivered_messages() const;
  // A message from the page.
  void receive_from_page(const nlohmann::json& message);

  const WebViewOptions& options() const { return options_; }

 private:
  os::WindowId window_ = 0;
  WebViewOptions options_;
  MessageCallback on_message_;
  mutable std::mutex messages_mutex_;
  std::vector<nlohmann::json> delivered_;
};

}  // namespace zunt::mac
