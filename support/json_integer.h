#pragma once
// Reading a JSON value as a signed 64-bit integer the way the account
// client's replies and tokens are read: integers as they are, floating-point
// numbers truncated (and held to the 64-bit range), booleans as 0 or 1.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace support {

// No value for a string, array, object or null.
std::optional<int64_t> json_to_int64(const nlohmann::json& value);

// A member read that way: `fallback` when the object lacks `key`, no value
// when the member is not a number or boolean.
std::optional<int64_t> json_member_int64(const nlohmann::json& object, const char* key, int64_t fallback);

}  // namespace support
