/*
 * Keeps one process-wide JSON settings tree behind g_settings_mutex. `load` builds it at start-up
 * by merging the defaults file with the user file, restoring the legacy hotkey and repairing the
 * identity sections, and writes the result back when either step changed something. Getters find
 * nodes through SettingsCache, which maps dotted keys to pointers into the current tree; set_value
 * creates the missing parent objects and prunes the cache entries a write could make stale, while
 * install_settings clears the whole cache. Saves serialize a snapshot under the settings lock and
 * then replace the file atomically with private permissions. Per-account files sit beside the user
 * file and leave out the identity, auth, onboarding and version sections.
 */
#include "support/settings_manager.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "os/files.h"
#include "os/json_intake.h"
#include "os/paths.h"
#include "os/system_log.h"
#include "support/json_file.h"

namespace support {

using json = nlohmann::json;

SettingsManager g_settings_manager;

namespace {

// The merged tree. It is read or written only under g_settings_mutex and means nothing until
// g_settings_loaded is true.
json g_settings;
// While false, getters answer their defaults, saves refuse, and set_value starts from an empty
// object.
bool g_settings_loaded = false;
// Lock order across this file is g_save_mutex, then g_settings_mutex, then the cache's own mutex,
// and no path takes them in another order.
std::mutex g_settings_mutex;
// Starts true at every run and is never written to a file, so it needs only atomic access rather
// than the settings lock.
std::atomic<bool> g_snippet_expansion_session_enabled{true};

// Saves hold this from taking their snapshot until the file is in place, so
// an older snapshot can never land after a newer one.
std::mutex g_save_mutex;

// Memo of dotted-key lookups into g_settings. Pointers name nodes of the
// current tree; whoever replaces nodes prunes them while still holding
// g_settings_mutex.
class SettingsCache {
 public:
  // Absent keys are cached too, as nullptr, which is why forget_around must also drop entries
  // above a written key. The cache lock is released during the walk; every caller holds
  // g_settings_mutex, so the tree cannot change in that gap.
  const json* navigate_to_key(const json& root, const std::string& key) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    }
    const json* node = walk(root, key);
    std::lock_guard<std::mutex> guard(mutex_);
    entries_[key] = node;
    return node;
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
  }

  // A write at `key` may replace the node it names and everything under it,
  // and may create the objects above it that were cached as absent.
  void forget_around(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The trailing dot keeps siblings that only share a prefix. For key "a.b", the entries "a.b",
    // "a.b.c" and "a" are erased, while "a.bc" and "a.c" stay. "a" goes because it may have been
    // cached as absent before set_value created it.
    const std::string below = key + ".";
    for (auto it = entries_.begin(); it != entries_.end();) {
      const std::string& cached = it->first;
      const bool same_or_below = cached == key || cached.compare(0, below.size(), below) == 0;
      const bool above = cached.size() < key.size() && key.compare(0, cached.size(), cached) == 0 &&
                         key[cached.size()] == '.';
      it = (same_or_below || above) ? entries_.erase(it) : std::next(it);
    }
  }

 private:
  // Every segment before the last must name an object; the last may name a value of any type. On
  // {"a":{"b":3}}, key "a.b" answers the node 3, and on {"a":5} it answers nullptr.
  static const json* walk(const json& root, const std::string& key) {
    const json* node = &root;
    size_t start = 0;
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', start)) {
      if (!node->is_object()) return nullptr;
      auto it = node->find(key.substr(start, dot - start));
      if (it == node->end() || !it->is_object()) return nullptr;
      node = &*it;
      start = dot + 1;
    }
    if (!node->is_object()) return nullptr;
    auto it = node->find(key.substr(start));
    return it == node->end() ? nullptr : &*it;
  }

  std::mutex mutex_;
  // Dotted key to node in g_settings, or nullptr when the key was absent at lookup time.
  std::unordered_map<std::string, const json*> entries_;
};

SettingsCache g_cache;

// Each call also narrows the folder's permissions, so callers such as per_account_path and
// get_user_config_file_path have this side effect. A failure is only logged, and the path is still
// returned. Without a support directory, the file goes in the resource directory.
std::filesystem::path user_config_path() {
  if (auto support_dir = os::user_application_support_directory()) {
    // The configuration holds the session and device identifiers: the
    // folder is the owner's alone, and one left wider is narrowed.
    const auto folder = *support_dir / "Zunt";
    std::string error;
    if (!os::ensure_private_folder(folder, &error)) {
      os::system_log("[Config] Error: Could not prepare configuration folder: ", os::escape_for_log(error));
    }
    return folder / "user_config.json";
  }
  return std::filesystem::path(get_exe_directory() + "/user_config.json");
}

// Each byte that is not an ASCII letter, digit or '-' becomes '_'. For example, "a.b/c" becomes
// "a_b_c", and a two-byte UTF-8 character becomes "__".
std::string safe_account_id(const std::string& account_id) {
  std::string safe = account_id;
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(std::isalnum(byte) && byte < 0x80) && c != '-') c = '_';
  }
  return safe;
}

// Calls user_config_path, so the folder's permissions are narrowed here as well.
std::filesystem::path per_account_path(const std::string& account_id) {
  return user_config_path().parent_path() / ("user_config_acct_" + safe_account_id(account_id) + ".json");
}

// What reading a whole file without comments gave.
struct ParsedFile {
  // False both for a missing file and for one that exists but cannot be opened; load tells these
  // apart with a separate existence check.
  bool opened = false;
  json tree;          // null unless opened and accepted
  std::string error;  // why the text was refused; empty otherwise
  // An opened file whose text was refused is not ok but still has opened set, which callers use to
  // tell corrupt from missing.
  bool ok() const { return opened && error.empty(); }
};

// Reads the whole file as raw bytes and parses it without comment support. A file that cannot be
// opened yields the default-constructed result.
ParsedFile parse_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return {};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto intake = os::parse_untrusted_json(text);
  return {.opened = true, .tree = std::move(intake.value), .error = std::move(intake.error)};
}

// The whole cache is cleared, because every cached pointer named a node of the replaced tree. This
// must happen under the same lock as the swap.
void install_settings(json tree) {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  g_settings = std::move(tree);
  g_settings_loaded = true;
  g_cache.clear();
}

bool is_integer(const json& value) { return value.is_number_integer(); }

// An empty string counts as blank.
bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

// A non-object value already at `key` is discarded and replaced with {}. The same happens to `obj`
// itself when it is not an object.
bool ensure_object_field(json& obj, const char* key) {
  bool changed = false;
  if (!obj.is_object()) {
    obj = json::object();
    changed = true;
  }
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object()) {
    obj[key] = json::object();
    changed = true;
  }
  return changed;
}

// Callers pass an object. Any non-string value, such as 42 or null, is replaced by the default.
bool ensure_string_field(json& obj, const char* key, const char* default_value) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return false;
  obj[key] = default_value;
  return true;
}

// Signed values of zero or more, and unsigned values up to INT64_MAX, are kept. Negatives, floats
// such as 3.0, strings and larger unsigned values get the default. The library reports unsigned
// numbers as integers too, so the first test excludes them before reading them as int64_t.
bool ensure_non_negative_int_field(json& obj, const char* key, int64_t default_value) {
  auto it = obj.find(key);
  if (it != obj.end()) {
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() >= 0) return false;
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return false;
  }
  obj[key] = default_value;
  return true;
}

// Restores the legacy dictation hotkey for profiles that finished
// onboarding before the hotkey became configurable.
bool restore_legacy_hotkey(json& tree, int64_t user_version, bool user_has_hotkey) {
  // Restores only when all of these hold: the user file's version is 6 or below (0 when it had
  // none), the user file itself had no voice_to_text key, onboarding.completed is true, and the
  // merged binding is missing, non-string or blank. A blank binding that came from the defaults
  // alone is overwritten.
  if (user_version > 6 || user_has_hotkey || !tree.is_object()) return false;
  auto onboarding = tree.find("onboarding");
  if (onboarding == tree.end() || !onboarding->is_object()) return false;
  auto completed = onboarding->find("completed");
  if (completed == onboarding->end() || !completed->is_boolean() || !completed->get<bool>()) return false;

  auto hotkeys = tree.find("hotkeys");
  if (hotkeys != tree.end() && hotkeys->is_object()) {
    auto binding = hotkeys->find("voice_to_text");
    if (binding != hotkeys->end() && binding->is_string() && !is_blank(binding->get<std::string>())) return false;
  }
  // A hotkeys value that is not an object is replaced before the binding is written.
  if (hotkeys == tree.end() || !hotkeys->is_object()) tree["hotkeys"] = json::object();
  tree["hotkeys"]["voice_to_text"] = "F1";
  os::system_log_to_stdout("[Config] Restored legacy default hotkey F1 for completed onboarding profile");
  return true;
}

// The comparison ignores case, so "TRUE" and "Yes" count. An unset or empty variable, or values
// such as "0" or "enabled", count as false.
bool env_truthy(const char* name) {
  if (name == nullptr) return false;
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return false;
  std::string value(raw);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

// The shared body of the setter family: walks the key creating objects,
// assigns, prints the Set line, and prunes the cache before unlocking.
void set_value(const std::string& key, json value, const std::string& printed, const char* error_prefix) {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  // Once initialized this way, a later save writes only the values set since then.
  if (!g_settings_loaded) {
    os::system_log("[Config] Warning: settings not loaded, initializing empty config");
    g_settings = json::object();
    g_settings_loaded = true;
  }
  try {
    json* node = &g_settings;
    size_t start = 0;
    // operator[] turns a null intermediate into an object. A non-null, non-object intermediate
    // throws error 305, which is caught below. For example, on {"a":5}, key "a.b" fails, while
    // "x.y" creates {"x":{}} first.
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', start)) {
      json& child = node->operator[](key.substr(start, dot - start));
      if (!child.is_null() && !child.is_object()) {
        throw json::type_error::create(305, "cannot descend into a value of type " + std::string(child.type_name()),
                                       &child);
      }
      node = &child;
      start = dot + 1;
    }
    node->operator[](key.substr(start)) = std::move(value);
    os::system_log_to_stdout("[Config] Set '", os::escape_for_log(key), "' = ", os::escape_for_log(printed));
  } catch (const json::exception& e) {
    os::system_log(error_prefix, os::escape_for_log(key), "': ", os::escape_for_log(e.what()));
  }
  // Runs after a failure too, because objects created earlier along the path may already be in the
  // tree.
  g_cache.forget_around(key);
}

template <typename T, typename Accept>
T get_value(const std::string& key, T default_value, const char* kind, Accept accept) {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  if (!g_settings_loaded) return default_value;
  try {
    const json* node = g_cache.navigate_to_key(g_settings, key);
    if (node == nullptr || !accept(*node)) return default_value;
    return node->get<T>();
  } catch (const json::exception& e) {
    os::system_log("[Config] Error getting ", kind, " '", os::escape_for_log(key), "': ", os::escape_for_log(e.what()));
    return default_value;
  }
}

}  // namespace

SettingsManager& get_settings() { return g_settings_manager; }

// For an executable at /App/Contents/MacOS/app, the answer is /App/Contents/Resources/zunt when
// that exists. An error while checking is logged and answered with the executable's folder. An
// unknown executable path gives ".".
std::string get_exe_directory() {
  const auto executable = os::executable_path();
  if (executable.empty()) return ".";
  const auto folder = executable.parent_path();
  const auto resources = folder.parent_path() / "Resources" / "zunt";
  std::error_code ec;
  if (std::filesystem::exists(resources, ec)) return resources.string();
  if (ec) {
    os::system_log("[Config] Error: Could not examine resource folder ", os::escape_for_log(resources.string()), ": ",
                   ec.message());
  }
  return folder.string();
}

std::string get_user_config_file_path() { return user_config_path().string(); }

// Every string field of license and the auth sessionId default to "". sessionExpiresAt defaults to
// 0 and the auth version to 1, with 0 raised to 1. A root that is not an object is first replaced
// by {}.
bool sanitize_identity_settings(json& tree) {
  bool changed = false;
  if (!tree.is_object()) {
    tree = json::object();
    changed = true;
  }
  changed |= ensure_object_field(tree, "license");
  changed |= ensure_object_field(tree, "auth");

  json& license = tree["license"];
  for (const char* field : {"accountId", "accountName", "userId", "deviceId"}) {
    changed |= ensure_string_field(license, field, "");
  }

  json& auth = tree["auth"];
  changed |= ensure_string_field(auth, "sessionId", "");
  changed |= ensure_non_negative_int_field(auth, "sessionExpiresAt", 0);
  changed |= ensure_non_negative_int_field(auth, "version", 1);
  // After the previous call this value is a non-negative integer, so only 0 reaches this branch.
  if (auth["version"].is_number_integer() && auth["version"].get<int64_t>() < 1) {
    auth["version"] = 1;
    changed = true;
  }

  // An unsigned version is compared as unsigned so it cannot wrap. Any version of 6 or below, a
  // missing one or a non-integer one such as 8.0 is set to 7 and reported as a change. This is
  // what makes the first load of an older file save.
  auto version = tree.find("settingsVersion");
  if (version != tree.end() && is_integer(*version)) {
    const bool above_six = version->is_number_unsigned() ? version->get<uint64_t>() > 6 : version->get<int64_t>() > 6;
    if (above_six) return changed;
  }
  tree["settingsVersion"] = 7;
  return true;
}

void SettingsManager::load(const std::string& defaults_path) {
  os::system_log_to_stdout("[Config] Loading configuration...");
  const std::string defaults = defaults_path.empty() ? get_exe_directory() + "/config/defaults.json" : defaults_path;
  os::system_log_to_stdout("[Config] Loading defaults from: ", os::escape_for_log(defaults));

  json tree = json::object();
  if (auto parsed = parse_file(defaults); parsed.ok()) {
    tree = std::move(parsed.tree);
    os::system_log_to_stdout("[Config] Defaults loaded successfully");
  } else if (parsed.opened) {
    os::system_log("[Config] Error parsing defaults JSON: ", parsed.error);
  } else {
    os::system_log("[Config] Warning: Could not open defaults file, using empty config");
  }

  const auto user_path = user_config_path();
  os::system_log_to_stdout("[Config] Loading user config from: ", os::escape_for_log(user_path.string()));
  // Leftovers of an interrupted atomic replace are removed before the file is read.
  os::remove_abandoned_temporaries(user_path);

  int64_t user_version = 0;
  bool user_has_hotkey = false;
  // A user file that exists but cannot be read must never be replaced by a
  // migration save built from the defaults alone.
  bool user_file_unreadable = false;
  if (auto parsed = parse_file(user_path); parsed.ok()) {
    const json& user = parsed.tree;
    if (user.is_object()) {
      auto version = user.find("settingsVersion");
      if (version != user.end() && version->is_number_integer()) {
        // An unsigned version above INT64_MAX is clamped to INT64_MAX, so it still counts as above
        // 6.
        user_version = version->is_number_unsigned()
                           ? static_cast<int64_t>(std::min<uint64_t>(version->get<uint64_t>(), INT64_MAX))
                           : version->get<int64_t>();
      }
      auto hotkeys = user.find("hotkeys");
      // The key's presence is enough, even with a blank or null value, to stop the restore.
      user_has_hotkey = hotkeys != user.end() && hotkeys->is_object() && hotkeys->contains("voice_to_text");
    }
    // JSON merge-patch: user members override the defaults recursively, null members delete keys,
    // and a user file that is not an object replaces the whole tree.
    tree.merge_patch(user);
    os::system_log_to_stdout("[Config] User config loaded and merged");
  } else if (!parsed.opened) {
    std::error_code ec;
    // An error while checking makes exists return false, so the file is then treated as absent.
    if (std::filesystem::exists(user_path, ec)) {
      user_file_unreadable = true;
      os::system_log("[Config] Warning: user config exists but cannot be opened; it will not be overwritten");
    } else {
      os::system_log_to_stdout("[Config] No user config found (this is normal on first run)");
    }
  } else {
    os::system_log("[Config] Error parsing user config JSON: ", parsed.error);
    user_file_unreadable = true;
    if (auto aside = keep_corrupt_file_aside(user_path)) {
      os::system_log("[Config] Kept unreadable user config aside as: ", os::escape_for_log(aside->string()));
    } else {
      os::system_log("[Config] Could not move unreadable user config aside; it will not be overwritten");
    }
  }

  // Without a readable user file, its version and hotkey are unknown, so no restore is attempted.
  const bool restored = !user_file_unreadable && restore_legacy_hotkey(tree, user_version, user_has_hotkey);
  const bool sanitized = sanitize_identity_settings(tree);
  install_settings(std::move(tree));
  os::system_log_to_stdout("[Config] Configuration loaded successfully");

  // The merged tree, defaults included, is what gets written to the user file.
  if (user_file_unreadable || !(sanitized || restored)) return;
  if (sanitized) {
    os::system_log_to_stdout("[Config] Migrated invalid identity/auth settings fields; persisting sanitized config");
  }
  if (restored) os::system_log_to_stdout("[Config] Persisting restored legacy hotkey default");
  save(user_path.string());
}

// An empty path means the user file.
void SettingsManager::save(const std::string& path) {
  const std::filesystem::path target = path.empty() ? user_config_path() : std::filesystem::path(path);
  std::lock_guard<std::mutex> save_guard(g_save_mutex);
  std::string text;
  {
    std::unique_lock<std::mutex> guard(g_settings_mutex);
    if (!g_settings_loaded) {
      // Unlocked before logging so the settings lock is not held during the log call.
      guard.unlock();
      os::system_log("[Config] Cannot save: settings not loaded");
      return;
    }
    text = dump_settings_json(g_settings, "Config");
  }
  os::system_log_to_stdout("[Config] Saving configuration to: ", os::escape_for_log(target.string()));

  std::error_code ec;
  // A bare file name has no parent, and the file is written relative to the working directory.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) {
    os::system_log("[Config] Error saving config: ", ec.message());
    return;
  }
  const auto written = os::replace_file_atomically(target, text, os::kPrivateFileMode);
  if (written.ok) {
    os::system_log_to_stdout("[Config] Configuration saved successfully");
  } else if (written.failed_step == os::FileWriteStep::open) {
    os::system_log("[Config] Error: Could not open file for writing");
  } else {
    os::system_log("[Config] Error saving config: ", os::escape_for_log(written.error));
  }
}

// An empty id is ignored without a log line.
void SettingsManager::save_per_account(const std::string& account_id) {
  if (account_id.empty()) return;
  const auto path = per_account_path(account_id);
  std::lock_guard<std::mutex> save_guard(g_save_mutex);
  json copy;
  {
    std::lock_guard<std::mutex> guard(g_settings_mutex);
    if (!g_settings_loaded) return;
    copy = g_settings;
  }
  if (copy.is_object()) {
    // The stripped sections are not written. load_per_account rebuilds them from the defaults and
    // sanitize_identity_settings.
    for (const char* section : {"license", "auth", "onboarding", "settingsVersion"}) copy.erase(section);
  }
  const auto written = os::replace_file_atomically(path, dump_settings_json(copy, "Config"), os::kPrivateFileMode);
  if (written.ok) {
    os::system_log_to_stdout("[Config] Saved per-account settings for account ", os::escape_for_log(account_id));
  } else if (written.failed_step == os::FileWriteStep::open) {
    os::system_log("[Config] Failed to open per-account config for write: ", os::escape_for_log(path.string()));
  } else {
    os::system_log("[Config] Error saving per-account config: ", os::escape_for_log(written.error));
  }
}

// Does not read user_config.json. The new tree is the resource directory's defaults merged with
// the account file, and it replaces all current settings. An unparsable account file is logged and
// left in place, and the sanitize result is not saved.
void SettingsManager::load_per_account(const std::string& account_id) {
  if (account_id.empty()) {
    os::system_log("[Config] Cannot load per-account: empty account ID");
    return;
  }
  const auto path = per_account_path(account_id);
  os::system_log_to_stdout("[Config] Loading per-account config for account ", os::escape_for_log(account_id),
                           " from: ", os::escape_for_log(path.string()));
  os::remove_abandoned_temporaries(path);

  json tree = json::object();
  if (auto defaults = parse_file(get_exe_directory() + "/config/defaults.json"); defaults.ok()) {
    tree = std::move(defaults.tree);
  }

  if (auto account = parse_file(path); account.ok()) {
    tree.merge_patch(account.tree);
    os::system_log_to_stdout("[Config] Per-account config loaded and merged");
  } else if (account.opened) {
    os::system_log("[Config] Error parsing per-account config: ", account.error);
  } else {
    os::system_log_to_stdout("[Config] No per-account config found, using defaults");
  }

  sanitize_identity_settings(tree);
  install_settings(std::move(tree));
  os::system_log_to_stdout("[Config] Per-account configuration loaded successfully");
}

std::string SettingsManager::get_string(const std::string& key, const std::string& default_value) const {
  return get_value<std::string>(key, default_value, "string", [](const json& v) { return v.is_string(); });
}

// Non-string elements are skipped, so ["a",1,"b"] gives ["a","b"]. An empty array answers an empty
// vector, not the default.
std::vector<std::string> SettingsManager::get_string_array(const std::string& key,
                                                           const std::vector<std::string>& default_value) const {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  if (!g_settings_loaded) return default_value;
  try {
    const json* node = g_cache.navigate_to_key(g_settings, key);
    if (node == nullptr || !node->is_array()) return default_value;
    std::vector<std::string> result;
    for (const auto& element : *node) {
      if (element.is_string()) result.push_back(element.get<std::string>());
    }
    return result;
  } catch (const json::exception& e) {
    os::system_log("[Config] Error getting string array '", os::escape_for_log(key), "': ", e.what());
    return default_value;
  }
}

int SettingsManager::get_int(const std::string& key, int default_value) const {
  return get_value<int>(key, default_value, "int", [](const json& v) { return v.is_number_integer(); });
}

// Integers are accepted and converted, so 3 reads as 3.0.
double SettingsManager::get_double(const std::string& key, double default_value) const {
  return get_value<double>(key, default_value, "double", [](const json& v) { return v.is_number(); });
}

bool SettingsManager::get_bool(const std::string& key, bool default_value) const {
  return get_value<bool>(key, default_value, "bool", [](const json& v) { return v.is_boolean(); });
}

std::string SettingsManager::get_all_json() const {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  if (!g_settings_loaded) return "{}";
  // Invalid UTF-8 is replaced rather than throwing, and ensure_ascii is off.
  return g_settings.dump(2, ' ', false, json::error_handler_t::replace);
}

// Only top-level object sections are answered. Arrays and scalars give "{}", as does a dump error
// from invalid UTF-8, which is caught below.
std::string SettingsManager::get_section_json(const std::string& section) const {
  std::lock_guard<std::mutex> guard(g_settings_mutex);
  if (!g_settings_loaded || !g_settings.is_object()) return "{}";
  try {
    auto it = g_settings.find(section);
    if (it == g_settings.end() || !it->is_object()) return "{}";
    return it->dump(2);
  } catch (const json::exception& e) {
    os::system_log("[Config] Error getting section '", os::escape_for_log(section), "': ", e.what());
    return "{}";
  }
}

void SettingsManager::set(const std::string& key, const std::string& value) {
  set_value(key, value, "'" + value + "'", "[Config] Error setting '");
}

void SettingsManager::set(const std::string& key, bool value) {
  set_value(key, value, value ? "true" : "false", "[Config] Error setting '");
}

void SettingsManager::set(const std::string& key, int value) {
  set_value(key, value, std::to_string(value), "[Config] Error setting '");
}

void SettingsManager::set(const std::string& key, long long value) {
  set_value(key, static_cast<int64_t>(value), std::to_string(value), "[Config] Error setting '");
}

// Printed with the stream's default precision in the log only; the stored value keeps full
// precision.
void SettingsManager::set(const std::string& key, double value) {
  std::ostringstream printed;
  printed << value;
  set_value(key, value, printed.str(), "[Config] Error setting '");
}

void SettingsManager::set(const std::string& key, const std::vector<std::string>& value) {
  // The log shows only the item count, for example "[3 items]".
  set_value(key, value, "[" + std::to_string(value.size()) + " items]", "[Config] Error setting '");
}

// Parsed without comment support. Refused text is logged and leaves the tree unchanged.
void SettingsManager::set_json_value(const std::string& key, const std::string& json_text) {
  auto intake = os::parse_untrusted_json(json_text);
  if (!intake.ok()) {
    os::system_log("[Config] Error parsing JSON value for '", key, "': ", intake.error);
    return;
  }
  set_value(key, std::move(intake.value), "<json>", "[Config] Error setting JSON '");
}

bool get_support_logging_enabled() {
  // Either environment variable forces support logging on, whatever the setting says.
  if (env_truthy("ZUNT_SUPPORT_LOGS") || env_truthy("ZUNT_SUPPORT_LOGGING")) return true;
  return g_settings_manager.get_bool("debug.supportLogsEnabled", false);
}

bool get_support_file_logging_enabled() {
  if (env_truthy("ZUNT_SUPPORT_FILE_LOGS") || env_truthy("ZUNT_SUPPORT_LOG_FILE")) return true;
  if (g_settings_manager.get_bool("debug.supportFileLogsEnabled", false)) return true;
  // With support logging on, for example through the environment, and
  // debug.supportFileLogsWithSupport true, file logging is on even when supportFileLogsEnabled is
  // false.
  if (get_support_logging_enabled()) return g_settings_manager.get_bool("debug.supportFileLogsWithSupport", false);
  return false;
}

bool get_snippet_expansion_session_enabled() { return g_snippet_expansion_session_enabled.load(); }

void set_snippet_expansion_session_enabled(bool enabled) { g_snippet_expansion_session_enabled.store(enabled); }

}  // namespace support
