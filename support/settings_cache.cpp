/*
 * Walks dotted keys through a JSON tree and remembers each result per key text under a mutex; the
 * cached pointers stay valid only while the owner invalidates before the tree changes.
 */
#include "support/settings_cache.h"

namespace zunt::mac {

std::string_view next_key_segment(std::string_view& rest) {
  const auto start = rest.find_first_not_of('.');
  // Only dots or nothing left: the view is emptied so the caller's loop ends.
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = rest.find('.');
  const auto segment = rest.substr(0, end);
  rest.remove_prefix(segment.size());
  return segment;
}

const nlohmann::json* find_key_node(const nlohmann::json& root, std::string_view key) {
  const nlohmann::json* node = &root;
  // The loop stops at the first empty segment; a key with no segments returns the root.
  for (auto segment = next_key_segment(key); !segment.empty(); segment = next_key_segment(key)) {
    if (!node->is_object()) return nullptr;
    const auto member = node->find(segment);
    if (member == node->end()) return nullptr;
    node = &*member;
  }
  return node;
}

SettingsCache::SettingsCache() { entries.max_load_factor(1.0f); }

const nlohmann::json* SettingsCache::navigate_to_key(const nlohmann::json& root, const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex);
  if (const auto hit = entries.find(key); hit != entries.end()) return hit->second;
  const nlohmann::json* node = find_key_node(root, key);
  // Null results are stored too, so a lookup of an absent key also becomes a single probe.
  entries.emplace(key, node);
  return node;
}

void SettingsCache::invalidate() {
  std::lock_guard<std::mutex> guard(mutex);
  entries.clear();
}

}  // namespace zunt::mac
