/*
 * Each SettingsStore merges a defaults file (from the bundle, else a path under the working
 * directory) with the user's file, both parsed with comments allowed, and keeps the result under
 * `mutex`. file_mutex serializes file reads and writes across load, save and the per-account
 * calls, and where both locks are held it is taken first. Every write or reload invalidates the
 * whole lookup cache. Saves copy the tree, narrow the folder's permissions and atomically replace
 * the file in private mode. Unparsable user or account files are moved aside.
 */
#include "support/settings_store.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "os/bundle.h"
#include "os/files.h"
#include "os/json_intake.h"
#include "os/paths.h"
#include "os/system_log.h"
#include "support/json_file.h"

namespace zunt::mac {
namespace {

namespace fs = std::filesystem;

// Passed to dump_settings_json to label its messages.
constexpr const char* kLogTag = "SettingsStore";

// One insertion per line so lines from different threads never interleave.
// Messages carry paths and parser excerpts of files the user can edit.
void log_line(const std::string& message) { os::system_log("[SettingsStore] ", os::escape_for_log(message)); }

// Falls back to a path under the current working directory when the bundle has no defaults file.
// If the working directory cannot be read, the result is a relative path.
std::string resolve_defaults_path() {
  const auto resources = os::Bundle::main().resource_path();
  if (!resources.empty()) {
    auto bundled = resources / "zunt" / "config" / "defaults.json";
    std::error_code ec;
    if (fs::exists(bundled, ec)) return bundled.string();
  }
  std::error_code ec;
  return (fs::current_path(ec) / "_shared/frontend/native/config/defaults.json").string();
}

// Without a support directory, uses $HOME, or "." when HOME is unset.
std::string resolve_user_path() {
  if (auto support_folder = os::user_application_support_directory()) {
    return (*support_folder / "Zunt" / "user_config.json").string();
  }
  const char* home = std::getenv("HOME");
  return (fs::path(home != nullptr ? home : ".") / "Library/Application Support/Zunt/user_config.json").string();
}

// What reading a settings file gave. Comments are accepted.
struct SettingsFile {
  std::optional<nlohmann::json> tree;  // nullopt when the file cannot be read or was refused
  std::string error;                   // why the text was refused; empty otherwise
};

// A file that cannot be read gives nullopt with an empty error, so an empty error means absent
// rather than refused.
SettingsFile read_settings_file(const fs::path& path) {
  auto text = os::read_file(path);
  if (!text) return {};
  auto intake = os::parse_untrusted_json(*text, {.allow_comments = true});
  if (!intake.ok()) return {.tree = std::nullopt, .error = std::move(intake.error)};
  return {.tree = std::move(intake.value), .error = {}};
}

// Called after a settings file failed to parse, so that the next save writes
// a fresh file instead of overwriting what the user had.
void keep_unreadable_file_aside(const fs::path& path, const char* what) {
  support::keep_unreadable_file_aside(path, "SettingsStore", what);
}

// The settings hold the session and device identifiers: their folder is the
// owner's alone, whoever created it.
// False, with `failure` and the reason logged, when it cannot be made so.
bool ensure_private_parent_folder(const fs::path& path, const char* failure) {
  // A bare file name has no folder to narrow and counts as success.
  if (!path.has_parent_path()) return true;
  std::string error;
  if (os::ensure_private_folder(path.parent_path(), &error)) return true;
  log_line(failure + error);
  return false;
}

// A folder an earlier version left open to others is narrowed when the
// settings are first read from it, not only at the next save.
void narrow_existing_folder_of(const fs::path& path) {
  std::error_code ec;
  // Only an existing folder is narrowed; a missing one is left for save.
  if (!path.has_parent_path() || !fs::is_directory(path.parent_path(), ec)) return;
  ensure_private_parent_folder(path, "Could not make the settings folder private: ");
}

// The id is used unchanged, so callers pass it through usable_account_id first.
fs::path per_account_path(const std::string& user_path, const std::string& account_id) {
  return fs::path(user_path).parent_path() / ("user_config_" + account_id + ".json");
}

// Empty identifiers are ignored silently; unsafe ones with a line, without
// echoing text that came from the network.
bool usable_account_id(const std::string& account_id) {
  if (account_id.empty()) return false;
  if (!support::is_safe_account_id(account_id)) {
    log_line("Ignoring per-account config for an account identifier that is not a safe file name");
    return false;
  }
  return true;
}

}  // namespace

// Both paths are resolved once, at construction.
SettingsStore::SettingsStore() : SettingsStore(resolve_defaults_path(), resolve_user_path()) {}

SettingsStore::SettingsStore(std::string defaults_path, std::string user_path)
    : defaults_path(std::move(defaults_path)), user_path(std::move(user_path)) {}

// Defaults are read before file_mutex is taken. A missing defaults file is silently empty. A
// refused user file is moved aside, and loading continues with the defaults alone.
void SettingsStore::load() {
  nlohmann::json defaults = nlohmann::json::object();
  if (auto parsed = read_settings_file(defaults_path); parsed.tree) {
    defaults = std::move(*parsed.tree);
  } else if (!parsed.error.empty()) {
    log_line("Failed to load defaults: " + parsed.error);
  }

  std::lock_guard<std::mutex> file_guard(file_mutex);
  narrow_existing_folder_of(user_path);
  os::remove_abandoned_temporaries(user_path);
  nlohmann::json user = nlohmann::json::object();
  if (auto parsed = read_settings_file(user_path); parsed.tree) {
    user = std::move(*parsed.tree);
  } else if (!parsed.error.empty()) {
    log_line("Failed to load user config: " + parsed.error);
    keep_unreadable_file_aside(user_path, "user config");
  }

  defaults.merge_patch(user);

  std::lock_guard<std::mutex> guard(mutex);
  // The whole tree is replaced, which drops any per-account merge made earlier.
  settings = std::move(defaults);
  loaded = true;
  cache.invalidate();
}

// The copy is taken under `mutex`, so the file work that follows does not block readers. Refusing
// before load keeps an empty tree from overwriting the user file.
std::optional<nlohmann::json> SettingsStore::snapshot_for_save() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (loaded) return settings;
  }
  log_line("Refusing to save before settings were loaded");
  return std::nullopt;
}

// Returns false when nothing is loaded, when the folder cannot be made private, when the write
// fails or when anything throws.
bool SettingsStore::save() {
  std::lock_guard<std::mutex> file_guard(file_mutex);
  auto copy = snapshot_for_save();
  if (!copy) return false;
  try {
    if (!ensure_private_parent_folder(user_path, "Failed to save user config: ")) return false;
    const auto text = support::dump_settings_json(*copy, kLogTag);
    if (auto written = os::replace_file_atomically(user_path, text, os::kPrivateFileMode); !written) {
      log_line("Failed to open user config for write: " + user_path);
      log_line(written.error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("Failed to save user config: ") + e.what());
    return false;
  }
}

// Writes the whole tree, identity sections included. Failures are only logged.
void SettingsStore::save_per_account(const std::string& account_id) {
  if (!usable_account_id(account_id)) return;
  std::lock_guard<std::mutex> file_guard(file_mutex);
  auto copy = snapshot_for_save();
  if (!copy) return;
  try {
    const auto path = per_account_path(user_path, account_id);
    if (!ensure_private_parent_folder(path, "Failed to save per-account config: ")) return;
    const auto text = support::dump_settings_json(*copy, kLogTag);
    if (auto written = os::replace_file_atomically(path, text, os::kPrivateFileMode); !written) {
      log_line("Failed to save per-account config: " + written.error);
    }
  } catch (const std::exception& e) {
    log_line(std::string("Failed to save per-account config: ") + e.what());
  }
}

// The reload first resets the tree to defaults plus user file, so account merges never pile up
// across accounts. file_mutex is released between that reload and the account merge. A missing
// account file leaves the base tree, and a refused one is moved aside.
void SettingsStore::load_per_account(const std::string& account_id) {
  if (!usable_account_id(account_id)) return;
  load();

  os::remove_abandoned_temporaries(per_account_path(user_path, account_id));
  std::lock_guard<std::mutex> file_guard(file_mutex);
  const auto path = per_account_path(user_path, account_id);
  auto account = read_settings_file(path);
  if (!account.error.empty()) {
    log_line("Failed to load per-account config: " + account.error);
    keep_unreadable_file_aside(path, "per-account config");
    return;
  }
  if (!account.tree) return;
  std::lock_guard<std::mutex> guard(mutex);
  settings.merge_patch(*account.tree);
  cache.invalidate();
}

bool SettingsStore::is_loaded() const {
  std::lock_guard<std::mutex> guard(mutex);
  return loaded;
}

// Answers a copy, so callers never hold a reference into the locked tree.
nlohmann::json SettingsStore::all() const {
  std::lock_guard<std::mutex> guard(mutex);
  return settings;
}

std::string SettingsStore::get_string(const std::string& key, const std::string& default_value) const {
  std::lock_guard<std::mutex> guard(mutex);
  const auto* node = cache.navigate_to_key(settings, key);
  if (node != nullptr && node->is_string()) return node->get_ref<const std::string&>();
  return default_value;
}

bool SettingsStore::get_bool(const std::string& key, bool default_value) const {
  std::lock_guard<std::mutex> guard(mutex);
  const auto* node = cache.navigate_to_key(settings, key);
  if (node != nullptr && node->is_boolean()) return node->get<bool>();
  return default_value;
}

// Accepts signed and unsigned integers; floats answer the default.
int SettingsStore::get_int(const std::string& key, int default_value) const {
  std::lock_guard<std::mutex> guard(mutex);
  const auto* node = cache.navigate_to_key(settings, key);
  if (node == nullptr) return default_value;
  if (node->is_number_unsigned()) return static_cast<int>(node->get<std::uint64_t>());
  if (node->is_number_integer()) return static_cast<int>(node->get<std::int64_t>());
  return default_value;
}

int64_t SettingsStore::get_int64(const std::string& key, int64_t default_value) const {
  std::lock_guard<std::mutex> guard(mutex);
  const auto* node = cache.navigate_to_key(settings, key);
  if (node == nullptr) return default_value;
  if (node->is_number_unsigned()) return static_cast<int64_t>(node->get<std::uint64_t>());
  if (node->is_number_integer()) return node->get<std::int64_t>();
  return default_value;
}

// Integers are accepted and converted to double.
double SettingsStore::get_double(const std::string& key, double default_value) const {
  std::lock_guard<std::mutex> guard(mutex);
  const auto* node = cache.navigate_to_key(settings, key);
  if (node != nullptr && node->is_number()) return node->get<double>();
  return default_value;
}

void SettingsStore::set(const std::string& key, const std::string& value) { set_value(key, value); }

// A null pointer is stored as an empty string.
void SettingsStore::set(const std::string& key, const char* value) {
  set_value(key, std::string(value != nullptr ? value : ""));
}

void SettingsStore::set(const std::string& key, bool value) { set_value(key, value); }

// Stored as a 64-bit integer.
void SettingsStore::set(const std::string& key, int value) { set_value(key, static_cast<std::int64_t>(value)); }

void SettingsStore::set(const std::string& key, double value) { set_value(key, value); }

void SettingsStore::set_json(const std::string& key, const nlohmann::json& value) { set_value(key, value); }

// When ensure_path answers nullptr for an empty key, nothing is stored, but the cache is still
// invalidated.
void SettingsStore::set_value(const std::string& key, nlohmann::json value) {
  std::lock_guard<std::mutex> guard(mutex);
  if (auto* node = ensure_path(settings, key)) *node = std::move(value);
  cache.invalidate();
}

const nlohmann::json* SettingsStore::find_path(const nlohmann::json& root, const std::string& key) {
  return find_key_node(root, key);
}

// Each non-object node on the way, the root included, is replaced by {}. For segments a and b on
// {"a":5}, the result is {"a":{"b":null}}, and that leaf is returned. Missing intermediates are
// created as {} and a missing leaf as null, while an existing leaf is kept. An empty first segment
// answers nullptr.
nlohmann::json* SettingsStore::ensure_path(nlohmann::json& root, const std::string& key) {
  std::string_view rest = key;
  auto segment = next_key_segment(rest);
  if (segment.empty()) return nullptr;
  nlohmann::json* node = &root;
  while (!segment.empty()) {
    const auto next = next_key_segment(rest);
    if (!node->is_object()) *node = nlohmann::json::object();
    auto member = node->find(segment);
    if (member == node->end()) {
      member = node->emplace(std::string(segment), next.empty() ? nlohmann::json() : nlohmann::json::object()).first;
    }
    node = &*member;
    segment = next;
  }
  return node;
}

}  // namespace zunt::mac
