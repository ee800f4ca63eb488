#pragma once
// Dotted settings keys and the lookup cache in front of them.
//
// A key such as "behavior.voice_to_text.recordingMode" names members of
// nested JSON objects. It is split at every dot and empty segments are
// dropped, so "a..b", ".a.b." and "a.b" are the same key; a key of only dots
// (or the empty key) names the root itself. There is no escaping of dots and
// no array indexing.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace zunt::mac {

// Takes the next non-empty segment off the front of `rest`; returns an empty
// view once no segment is left.
std::string_view next_key_segment(std::string_view& rest);

// The node `key` names under `root`, or null when a node on the way is not
// an object or lacks the member. Nothing is created or remembered.
const nlohmann::json* find_key_node(const nlohmann::json& root, std::string_view key);

// Remembers, for each key text exactly as callers wrote it, the node it
// named, or that it named nothing, so a repeated lookup is a single hash
// probe for present and absent keys alike.
//
// The pointers point into the tree the owner passes in; the owner clears the
// cache, under its own lock, whenever that tree changes or is replaced, so no
// pointer outlives its node. Lock order: the owner's lock, then this one.
class SettingsCache {
 public:
  SettingsCache();
  SettingsCache(const SettingsCache&) = delete;
  SettingsCache& operator=(const SettingsCache&) = delete;

  const nlohmann::json* navigate_to_key(const nlohmann::json& root, const std::string& key);
  void invalidate();

 private:
  std::unordered_map<std::string, const nlohmann::json*> entries;
  std::mutex mutex;
};

}  // namespace zunt::mac
