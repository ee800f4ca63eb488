#include "support/json_integer.h"

#include <cmath>
#include <limits>

namespace support {

std::optional<int64_t> json_to_int64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    // Beyond the signed range the value wraps, as a plain 64-bit read would.
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // Converting an out-of-range double is undefined; hold it to the range.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<int64_t> json_member_int64(const nlohmann::json& object, const char* key, int64_t fallback) {
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  return json_to_int64(*found);
}

}  // namespace support
