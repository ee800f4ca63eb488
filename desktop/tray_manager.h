#pragma once
// The menu-bar item with its menu: open settings, pause or resume, quit.
// Main thread only.

#include <functional>

namespace zunt::mac {

class TrayManager {
 public:
  TrayManager() = default;
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  void init(std::function<void()> on_open_settings, std::function<void(bool paused)> on_pause,
            std::function<void()> on_quit);
  bool is_initialized() const { return initialized_; }

 private:
  std::function<void()> on_open_settings_;
  std::function<void(bool)> on_pause_;
  std::function<void()> on_quit_;
  bool initialized_ = false;
};

}  // namespace zunt::mac
