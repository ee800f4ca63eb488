#pragma once
// The settings every component of the running application reads and writes.
//
// One JSON tree: the defaults shipped in the application bundle with the
// user's user_config.json laid over them as a JSON merge patch (RFC 7386).
// Values are addressed by dotted keys (see settings_cache.h). Getters never
// fail: a missing key, a path through a non-object or a value of another
// type gives the caller's default, and a getter never creates a key. Setters
// change memory only; `save` writes the whole merged tree, defaults
// included, to the user file.
//
// Any thread may call anything. Getters hold the store lock for one cached
// hash probe; a save writes a copy outside it, so readers never wait for the
// disk. Nothing throws: failures are logged on standard error under
// "[SettingsStore]" and answered with a value.

#include <mutex>
#include <optional>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/settings_cache.h"

namespace zunt::mac {

class SettingsStore {
 public:
  // Resolves the two paths and reads nothing: defaults from the bundle's
  // resources (zunt/config/defaults.json) when that exists, otherwise
  // _shared/frontend/native/config/defaults.json under the working folder;
  // the user file is Application Support/Zunt/user_config.json.
  SettingsStore();
  // The same store over files the caller names.
  SettingsStore(std::string defaults_path, std::string user_path);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads both files afresh and replaces the tree whole; in-memory changes
  // that were not saved are dropped. A file that cannot be opened counts as
  // an empty object; one that does not parse is reported and counts as an
  // empty object too, and an unparsable user file is moved aside as
  // user_config.json.corrupt-<ms> so that a later save cannot destroy it.
  void load();

  // Writes the whole tree to the user file, replacing it atomically: after a
  // crash or a failed write the old file is still whole. Saves are applied in
  // the order they took their copy of the tree. False, with a log line, when
  // any step fails or when `load` has not run yet (the tree would hold
  // nothing of the user's).
  bool save();

  // Whether `load` has run: until then the tree holds no user setting, and
  // an empty value says nothing about what the user has (the signed-in
  // account among them).
  bool is_loaded() const;

  nlohmann::json all() const;

  std::string get_string(const std::string& key, const std::string& default_value) const;
  bool get_bool(const std::string& key, bool default_value) const;
  // Integers only (signed or unsigned), narrowed to int; 1.5 gives the default.
  int get_int(const std::string& key, int default_value) const;
  // The same for values that need 64 bits, such as Unix times.
  int64_t get_int64(const std::string& key, int64_t default_value) const;
  // Any JSON number.
  double get_double(const std::string& key, double default_value) const;

  // Each setter creates the path as needed, replacing any non-object on the
  // way by an object, so setting a.b where a holds text leaves a = {b}.
  // The empty key (or one of only dots) changes nothing.
  void set(const std::string& key, const std::string& value);
  // Keeps a text literal, "" included, from choosing the bool overload.
  void set(const std::string& key, const char* value);
  void set(const std::string& key, bool value);
  void set(const std::string& key, int value);
  void set(const std::string& key, double value);
  void set_json(const std::string& key, const nlohmann::json& value);

  // user_config_<accountId>.json beside the user file. An empty identifier
  // does nothing; an identifier that is not safe as a file name (see
  // support::is_safe_account_id) is logged and ignored.
  void save_per_account(const std::string& account_id);
  // Runs `load`, then lays the account's file (when there is one) over the tree.
  void load_per_account(const std::string& account_id);

  // The uncached walk of the getters; nothing is created or remembered.
  static const nlohmann::json* find_path(const nlohmann::json& root, const std::string& key);
  // The creating walk of the setters: the node `key` names, created as
  // needed; null when the key has no segments.
  static nlohmann::json* ensure_path(nlohmann::json& root, const std::string& key);

  const std::string defaults_path;
  const std::string user_path;

 private:
  void set_value(const std::string& key, nlohmann::json value);
  // A copy of the tree for writing, or nullopt (logged) before the first load.
  std::optional<nlohmann::json> snapshot_for_save();

  mutable std::mutex mutex;
  nlohmann::json settings = nlohmann::json::object();
  mutable SettingsCache cache;
  bool loaded = false;  // guarded by `mutex`

  // Serialises this store's file work: each save from taking its copy to the
  // rename (so an older copy never lands after a newer one), and `load`'s
  // reading of the user file with moving an unparsable one aside (so a file
  // a save has just written is never taken for the broken one). Taken before
  // `mutex`, never while holding it; readers never wait on it.
  std::mutex file_mutex;
};

}  // namespace zunt::mac
