/*
 * Reads one environment variable; a null name or unset variable gives an empty string.
 */
#include "os/environment.h"

#include <cstdlib>

namespace os {

std::string environment_variable(const char* name) {
  if (name == nullptr) return {};
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace os
