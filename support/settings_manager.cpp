#include "support/settings_manager.h"

namespace support {
SettingsManager g_settings_manager;
SettingsManager& get_settings() { return g_settings_manager; }
void SettingsManager::load(const std::string&) {}
bool get_support_logging_enabled() { return false; }
}  // namespace support
