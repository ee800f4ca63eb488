#pragma once
// Small functions shared by the application controller, the message hub and
// the updater: JSON and string conversions, the device identifier, the
// allow-list for links a page asks to open, install-location checks,
// application-support paths, onboarding status payloads, System Settings
// shortcuts and local playback of a note.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zunt::mac {

class SettingsStore;

enum class SttRecordingMode : int { hold = 0, toggle = 1 };

namespace app_controller_support {

// Strings and values.
std::string trim_copy(const std::string& text);
bool to_bool(const nlohmann::json& value, bool default_value);
double to_double(const nlohmann::json& value, double default_value);
std::string to_string_value(const nlohmann::json& value, const std::string& default_value);
// Trimmed, lower-cased, with the older command names mapped to today's.
std::string normalize_smart_command_name(const std::string& name);
// "1", "on", "yes" or "true" in any case; nothing else, and no trimming.
bool env_truthy(const std::string& text);
// Exactly "hold" gives hold; everything else gives toggle.
SttRecordingMode parse_recording_mode(const std::string& text);
// m:ss with whole minutes unbounded; negative counts as zero.
std::string format_duration_ms(int64_t ms);

// Identity: a random UUID in canonical upper-case form, or "mac-device".
std::string generate_device_id();

// Links a page may ask the native side to open: https, the app installer and
// System Settings schemes, and plain http to this machine's loopback only.
bool is_allowed_external_url(const std::string& url);
// "microphone" or "accessibility": opens that Privacy & Security pane.
bool open_macos_system_settings(const std::string& pane);
// The System Settings deep link to one Privacy & Security anchor.
std::string privacy_settings_url(const std::string& anchor);

// Where the application runs from.
std::string current_bundle_path();
bool bundle_path_requires_move_to_applications(const std::string& path);
std::string install_location_update_error(const std::string& path);
std::string applications_install_path(const std::string& name);

// Paths and files.
std::string resolve_zunt_app_support_dir();
std::string resolve_user_config_path();
void remove_path_if_present(const std::string& path);

// Status payloads for the settings page.
nlohmann::json build_onboarding_status_payload(const SettingsStore& settings);
nlohmann::json build_microphone_test_payload();

// Starts speaking `text` with the system's built-in voice; main thread only.
bool speak_note_locally(const std::string& text, std::string& error);

}  // namespace app_controller_support
}  // namespace zunt::mac
