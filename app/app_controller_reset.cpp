// The reset of everything the application keeps locally about the user:
// the signed-in account, the profile, onboarding, notes, dictation history,
// queued uploads and the user configuration files. The running application
// stays usable; the next start behaves like a first start.

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "os/files.h"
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

bool is_account_file_name(const std::string& text) {
  const fs::path name(text);
  return text == "recording_history_legacy_shared.json" ||
         (starts_with(text, "recording_history_") && has_json_extension(name)) ||
         (starts_with(text, "user_config_") && has_json_extension(name));
}

// The name of the file whose save "<name>.tmp-<pid>-<n>" is; the name itself
// when it is no such temporary.
std::string saved_name_of(const std::string& text) {
  const auto at = text.rfind(".tmp-");
  return at == std::string::npos ? text : text.substr(0, at);
}

// A file goes with what a save of it killed midway left beside it: a full
// copy of the same data.
void remove_with_abandoned_temporaries(const std::string& path) {
  if (path.empty()) return;
  acs::remove_path_if_present(path);
  os::remove_abandoned_temporaries(path);
}

// The dictation histories and the per-account configuration copies directly
// inside the application-support folder, with the leftovers of their
// interrupted saves, even where the file itself never came to be; folders
// stay.
void remove_account_files_in(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  std::set<fs::path> saved_by_temporaries;
  for (const auto& entry : entries) {
    std::error_code kind_error;
    if (!entry.is_regular_file(kind_error)) continue;  // follows links
    const std::string text = entry.path().filename().string();
    if (is_account_file_name(text)) {
      doomed.push_back(entry.path());
    } else if (const std::string saved = saved_name_of(text); saved != text && is_account_file_name(saved)) {
      saved_by_temporaries.insert(entry.path().parent_path() / saved);
    }
  }
  for (const auto& path : doomed) remove_with_abandoned_temporaries(path.string());
  for (const auto& path : saved_by_temporaries) os::remove_abandoned_temporaries(path);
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
    // Before its folder goes: jobs in memory would write their manifests back.
    voice_to_text_feature.clear_upload_queue();
    const std::string dir = acs::resolve_zunt_app_support_dir();
    remove_with_abandoned_temporaries(resolve_notes_path());
    if (!dir.empty()) {
      remove_account_files_in(dir);
      acs::remove_path_if_present((fs::path(dir) / "stt_upload_queue").string());
    }
    remove_with_abandoned_temporaries(acs::resolve_user_config_path());

    // The speech token and the open session were the old account's.
    voice_to_text_feature.drop_account_session();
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
