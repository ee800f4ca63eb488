/*
 * Reads one random UUID from the Linux kernel's random/uuid file and upper-cases it. An unreadable
 * file, or a first token that is not 36 characters long, gives the empty string.
 */
#include "os/uuid.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace os {

std::string make_uuid_string() {
  std::ifstream in("/proc/sys/kernel/random/uuid");
  std::string text;
  if (!(in >> text) || text.size() != 36) return {};
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace os
