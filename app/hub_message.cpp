/*
 * Implements HubMessage's readers: `field` finds a key only in an object payload, and `text`,
 * `flag` and `number` convert that member through the support helpers, returning the caller's
 * fallback when it is missing.
 */
#include "app/hub_message.h"

#include "desktop/app_controller_support.h"

namespace zunt::mac {

namespace acs = app_controller_support;

const nlohmann::json* HubMessage::field(const char* key) const {
  // A null, array or scalar payload makes every reader fall back.
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::string HubMessage::text(const char* key, const std::string& fallback) const {
  const auto* value = field(key);
  return value == nullptr ? fallback : acs::to_string_value(*value, fallback);
}

bool HubMessage::flag(const char* key, bool fallback) const {
  const auto* value = field(key);
  return value == nullptr ? fallback : acs::to_bool(*value, fallback);
}

double HubMessage::number(const char* key, double fallback) const {
  const auto* value = field(key);
  return value == nullptr ? fallback : acs::to_double(*value, fallback);
}

}  // namespace zunt::mac
