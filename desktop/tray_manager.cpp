#include "desktop/tray_manager.h"

namespace zunt::mac {

void TrayManager::init(std::function<void()> on_open_settings, std::function<void(bool)> on_pause,
                       std::function<void()> on_quit) {
  on_open_settings_ = std::move(on_open_settings);
  on_pause_ = std::move(on_pause);
  on_quit_ = std::move(on_quit);
  initialized_ = true;
}

}  // namespace zunt::mac
