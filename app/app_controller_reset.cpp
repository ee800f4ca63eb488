// The reset of everything the application keeps locally about the user:
// the signed-in account, the profile, onboarding, notes, dictation history,
// queued uploads and the user configuration files. The running application
// stays usable; the next start behaves like a first start.

#include <filesystem>
#include <system_error>
#include <variant>

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "support/settings_manager.h"

namespace zunt::mac {
namespace {

namespace acs = app_controller_support;
namespace fs = std::filesystem;

// The settings that hold the account, the profile and the first-run state,
// with the values a first start finds.
struct ResetValue {
  const char* key;
  std::variant<const char*, bool, int> value;
};
constexpr ResetValue kResetValues[] = {
    {"license.accountId", ""},
    {"license.accountName", ""},
    {"license.userId", ""},
    {"license.deviceId", ""},
    {"auth.sessionId", ""},
    {"auth.sessionExpiresAt", 0},
    {"auth.version", 1},
    {"profile.firstName", ""},
    {"profile.lastName", ""},
    {"profile.email", ""},
    {"profile.phone", ""},
    {"profile.websiteUrl", ""},
    {"onboarding.completed", false},
    {"onboarding.completedAt", 0},
    {"onboarding.version", 1},
    {"startup.initialWindowShown", false},
    {"runtime.paused", false},
};

bool has_json_extension(const fs::path& name) { return name.extension() == ".json"; }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The dictation histories and the per-account configuration copies directly
// inside the application-support folder; folders stay.
void remove_account_files_in(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (const auto& entry : entries) {
    std::error_code kind_error;
    if (!entry.is_regular_file(kind_error)) continue;  // follows links
    const fs::path name = entry.path().filename();
    const std::string text = name.string();
    if (text == "recording_history_legacy_shared.json" ||
        (starts_with(text, "recording_history_") && has_json_extension(name)) ||
        (starts_with(text, "user_config_") && has_json_extension(name))) {
      doomed.push_back(entry.path());
    }
  }
  for (const auto& path : doomed) acs::remove_path_if_present(path.string());
}

}  // namespace

bool AppController::clear_local_app_data_state(std::string* error) {
  try {
    // An account exchange still under way must not write the old identity
    // or its token back after the reset.
    entitlements_client.advance_identity_generation();
    entitlements_client.set_entitlement_jwt("");

    for (const auto& [key, value] : kResetValues) {
      std::visit([&, key = key](auto cleared) { settings_store.set(key, cleared); }, value);
    }

    runtime_paused = false;
    // The menu shows the lifted pause too.
    tray_manager.set_paused(false);
    support::set_snippet_expansion_session_enabled(true);

    if (!settings_store.save()) {
      if (error != nullptr) *error = "Failed to save reset settings";
      return false;
    }

    notes.clear();
    const std::string dir = acs::resolve_zunt_app_support_dir();
    acs::remove_path_if_present(resolve_notes_path());
    if (!dir.empty()) {
      remove_account_files_in(dir);
      acs::remove_path_if_present((fs::path(dir) / "stt_upload_queue").string());
    }
    acs::remove_path_if_present(acs::resolve_user_config_path());

    voice_to_text_feature.reload_history();
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = std::string("Failed to reset local app data: ") + e.what();
    return false;
  } catch (...) {
    if (error != nullptr) *error = "Failed to reset local app data";
    return false;
  }
}

}  // namespace zunt::mac
