/*
 * Helpers for the desktop app controller: lenient JSON reads with defaults, name and flag parsing,
 * URL allow-listing and System Settings links, bundle-location checks for updates, support-folder
 * paths, and payloads for onboarding and microphone status. Most functions stand alone, but
 * privacy_settings_url and is_allowed_external_url share the System Settings scheme,
 * install_location_update_error builds on bundle_path_requires_move_to_applications, and
 * resolve_user_config_path builds on resolve_zunt_app_support_dir. The only state kept between
 * calls is the local speech synthesiser, created on first successful use.
 */
#include "desktop/app_controller_support.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "os/accessibility.h"
#include "os/bundle.h"
#include "os/microphone.h"
#include "os/paths.h"
#include "os/speech_synthesizer.h"
#include "os/uuid.h"
#include "os/workspace.h"
#include "support/service_url.h"
#include "support/settings_store.h"
#include "support/text_utils.h"

namespace zunt::mac::app_controller_support {
namespace {

constexpr const char* kSystemSettingsScheme = "x-apple.systempreferences:";

// Each byte goes through unsigned char so that bytes above 127 never reach std::tolower as
// negative values; in the default C locale only A to Z change.
std::string to_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string trim_copy(const std::string& text) { return std::string(support::trim_ascii_space(text)); }

// No conversion is attempted: a number, null or the string "true" all yield the default.
bool to_bool(const nlohmann::json& value, bool default_value) {
  return value.is_boolean() ? value.get<bool>() : default_value;
}

// Any JSON number, integer or floating, is accepted and converted to double; anything else yields
// the default.
double to_double(const nlohmann::json& value, double default_value) {
  return value.is_number() ? value.get<double>() : default_value;
}

std::string to_string_value(const nlohmann::json& value, const std::string& default_value) {
  return value.is_string() ? value.get<std::string>() : default_value;
}

// Trims and lower-cases before mapping four older names onto current ones; for example "
// Main_Points " becomes "summarize", while an unknown name comes back trimmed and lower-cased.
std::string normalize_smart_command_name(const std::string& name) {
  const std::string normalized = to_lower(trim_copy(name));
  if (normalized == "explain") return "clean";
  if (normalized == "expanded") return "expand";
  if (normalized == "shortened") return "shorten";
  if (normalized == "main_points") return "summarize";
  return normalized;
}

// Only 1, on, yes and true count, in any letter case; surrounding spaces are not trimmed, so "
// true" is false.
bool env_truthy(const std::string& text) {
  if (text.empty()) return false;
  const std::string value = to_lower(text);
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

// Anything but exactly "hold", including "Hold" and "", selects toggle mode.
SttRecordingMode parse_recording_mode(const std::string& text) {
  return text == "hold" ? SttRecordingMode::hold : SttRecordingMode::toggle;
}

// Negatives clamp to zero and the value truncates to whole seconds, with no hour field: 125999 ms
// is 125 s, giving "2:05", and 3600000 ms gives "60:00".
std::string format_duration_ms(int64_t ms) {
  const int64_t total_seconds = std::max<int64_t>(ms, 0) / 1000;
  const int64_t seconds = total_seconds % 60;
  return std::to_string(total_seconds / 60) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

// When the UUID string comes back empty, a fixed id is used, so every device in that case shares
// it.
std::string generate_device_id() {
  std::string id = os::make_uuid_string();
  return id.empty() ? "mac-device" : id;
}

// The two schemes are allowed by prefix alone; every other URL must pass the
// https-or-loopback-http check.
bool is_allowed_external_url(const std::string& url) {
  for (const char* prefix : {"ms-appinstaller:", kSystemSettingsScheme}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return support::is_https_or_loopback_http_url(url);
}

// For example "Privacy_Microphone" yields
// "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone".
std::string privacy_settings_url(const std::string& anchor) {
  return std::string(kSystemSettingsScheme) + "com.apple.preference.security?" + anchor;
}

// Only these two pane names open anything; any other name returns false without calling the
// workspace.
bool open_macos_system_settings(const std::string& pane) {
  if (pane == "microphone") return os::workspace::open_url(privacy_settings_url("Privacy_Microphone"));
  if (pane == "accessibility") return os::workspace::open_url(privacy_settings_url("Privacy_Accessibility"));
  return false;
}

std::string current_bundle_path() { return os::Bundle::main().bundle_path().string(); }

// Normalising first means "/Volumes/../Applications/X.app" reads as "/Applications/X.app" and
// passes; the boundary check matches "/Volumes" and paths beneath it but not "/VolumesX".
bool bundle_path_requires_move_to_applications(const std::string& path) {
  if (path.empty()) return false;
  const std::string normalized = std::filesystem::path(path).lexically_normal().string();
  if (normalized.find("/AppTranslocation/") != std::string::npos) return true;
  constexpr std::string_view kVolumes = "/Volumes";
  return normalized.compare(0, kVolumes.size(), kVolumes) == 0 &&
         (normalized.size() == kVolumes.size() || normalized[kVolumes.size()] == '/');
}

// An empty string means the location allows updates; the empty-path message takes precedence over
// the move message.
std::string install_location_update_error(const std::string& path) {
  if (path.empty()) return "Unable to locate Ondrix.app for updates.";
  if (bundle_path_requires_move_to_applications(path)) {
    return "Move Ondrix.app to /Applications, reopen it, then check for updates again.";
  }
  return {};
}

// An empty name yields the Applications folder itself.
std::string applications_install_path(const std::string& name) {
  const std::filesystem::path applications = os::applications_directory();
  return name.empty() ? applications.string() : (applications / name).string();
}

// Returns an empty string, not an error, when the system gives no support folder; the caller below
// passes that empty string on.
std::string resolve_zunt_app_support_dir() {
  auto folder = os::user_application_support_directory();
  return folder ? (*folder / "Zunt").string() : std::string();
}

std::string resolve_user_config_path() {
  const std::string folder = resolve_zunt_app_support_dir();
  return folder.empty() ? std::string() : (std::filesystem::path(folder) / "user_config.json").string();
}

// symlink_status makes a link to a directory count as a plain entry, so the link itself is removed
// rather than its target's contents; a missing path or any failure is swallowed in ec.
void remove_path_if_present(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    std::filesystem::remove_all(path, ec);
  } else {
    std::filesystem::remove(path, ec);
  }
}

// accessibilityGranted goes out as 1 or 0 while the other flags are booleans.
nlohmann::json build_onboarding_status_payload(const SettingsStore& settings) {
  return {
      {"completed", settings.get_bool("onboarding.completed", false)},
      {"completedAt", settings.get_int("onboarding.completedAt", 0)},
      {"version", settings.get_int("onboarding.version", 1)},
      {"platform", "macos"},
      {"permissions",
       {{"accessibilityRequired", true},
        {"accessibilityGranted", os::accessibility::is_process_trusted() ? 1u : 0u},
        {"microphoneRequired", true}}},
  };
}

// A denied or restricted permission is reported before device presence; any other status, such as
// not yet determined, falls through to the device check.
nlohmann::json build_microphone_test_payload() {
  const auto status = os::microphone::authorization_status();
  if (status == os::microphone::Authorization::restricted || status == os::microphone::Authorization::denied) {
    return {{"success", false},
            {"message", "Microphone permission is not granted. Open System Settings > Privacy & Security > Microphone."}};
  }
  if (!os::microphone::has_default_input_device()) {
    return {{"success", false}, {"message", "No microphone device detected."}};
  }
  return {{"success", true}, {"message", "Microphone access looks ready."}};
}

bool speak_note_locally(const std::string& text, std::string& error) {
  if (text.empty()) {
    error = "Note content is empty";
    return false;
  }
  if (!support::is_valid_utf8(text)) {
    error = "Invalid note text encoding";
    return false;
  }
  // Kept for the life of the process so a later call can stop speech an earlier one started;
  // creation is retried on each call until it succeeds.
  static std::unique_ptr<os::SpeechSynthesizer> synthesizer;
  if (!synthesizer) synthesizer = os::SpeechSynthesizer::create_with_default_voice();
  if (!synthesizer) {
    error = "Failed to initialize local speech engine";
    return false;
  }
  // A new note interrupts one still being spoken instead of waiting behind it.
  if (synthesizer->is_speaking()) synthesizer->stop_speaking();
  if (!synthesizer->start_speaking(text)) {
    error = "Failed to start local note playback";
    return false;
  }
  return true;
}

}  // namespace zunt::mac::app_controller_support
