/*
 * Parses one .env line into a trimmed key and value, or into nothing for a comment, a blank line,
 * a line without '=' or an empty key.
 */
#include "app/env_line.h"

#include "desktop/app_controller_support.h"

namespace zunt::mac {

std::optional<EnvAssignment> read_env_line(const std::string& raw) {
  const std::string line = app_controller_support::trim_copy(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Only the first '=' splits the line, so `A=b=c` gives key A and value `b=c`.
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  EnvAssignment assignment{app_controller_support::trim_copy(line.substr(0, equals)),
                           app_controller_support::trim_copy(line.substr(equals + 1))};
  if (assignment.key.empty()) return std::nullopt;
  std::string& value = assignment.value;
  // A lone quote matches itself at both ends, so a value of just `"` becomes empty. A value like
  // `"abc'` is kept as it stands.
  if (!value.empty() && ((value.front() == '"' && value.back() == '"') ||
                         (value.front() == '\'' && value.back() == '\''))) {
    value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
  }
  return assignment;
}

}  // namespace zunt::mac
