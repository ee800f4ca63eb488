#include "desktop/hotkey_manager.h"

namespace zunt::mac {

HotkeySetResult HotkeyManager::set_hotkey(const std::string& action, const std::string& combo) {
  if (combo.empty()) return {false, "Empty hotkey", {}};
  for (const auto& [other, bound] : hotkeys_) {
    if (other != action && bound == combo) return {false, "Hotkey already in use", other};
  }
  hotkeys_[action] = combo;
  return {true, {}, {}};
}

std::string HotkeyManager::get_hotkey(const std::string& action) const {
  auto it = hotkeys_.find(action);
  return it == hotkeys_.end() ? std::string() : it->second;
}

bool HotkeyManager::start() {
  started_ = true;
  return true;
}

}  // namespace zunt::mac
