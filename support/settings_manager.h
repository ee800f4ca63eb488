#pragma once
// The support layer's own reader and writer of the start-up configuration.
//
// The process entry calls `load` once, before the application controller
// exists: defaults (found beside the executable) merged with the user's
// user_config.json, the start-up migrations applied, and the result written
// back when a migration changed something. Afterwards the rest of the
// application works with the settings store, which reads the same files on
// its own; this component is consulted for the logging switches.
//
// All state is process-wide; `SettingsManager` holds none itself.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace support {

class SettingsManager {
 public:
  // Empty path: the resource directory's config/defaults.json.
  void load(const std::string& defaults_path);
  // Empty path: the user file.
  void save(const std::string& path);
  void save_per_account(const std::string& account_id);
  void load_per_account(const std::string& account_id);

  // Each getter answers the caller's default when nothing is loaded, the key
  // is absent, or the value has another JSON type.
  std::string get_string(const std::string& key, const std::string& default_value) const;
  std::vector<std::string> get_string_array(const std::string& key,
                                            const std::vector<std::string>& default_value) const;
  int get_int(const std::string& key, int default_value) const;
  double get_double(const std::string& key, double default_value) const;
  bool get_bool(const std::string& key, bool default_value) const;
  std::string get_all_json() const;
  std::string get_section_json(const std::string& section) const;

  // Setters change memory only; `save` writes.
  void set(const std::string& key, const std::string& value);
  void set(const std::string& key, const char* value) { set(key, std::string(value)); }
  void set(const std::string& key, bool value);
  void set(const std::string& key, int value);
  void set(const std::string& key, long long value);
  void set(const std::string& key, double value);
  void set(const std::string& key, const std::vector<std::string>& value);
  void set_json_value(const std::string& key, const std::string& json_text);
};

extern SettingsManager g_settings_manager;
SettingsManager& get_settings();

// The user file path; creates its folder as a side effect.
std::string get_user_config_file_path();

// Where the bundled resources are: Contents/Resources/zunt inside a bundle,
// else the executable's own folder.
std::string get_exe_directory();

// Repairs the account identity and auth sections and raises settingsVersion
// to 7; true when anything changed.
bool sanitize_identity_settings(nlohmann::json& tree);

bool get_support_logging_enabled();
bool get_support_file_logging_enabled();

// In-memory switch of snippet expansion for this run; true at every start.
bool get_snippet_expansion_session_enabled();
void set_snippet_expansion_session_enabled(bool enabled);

}  // namespace support
