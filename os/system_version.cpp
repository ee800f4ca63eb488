#include "os/system_version.h"

#include <sys/utsname.h>

#include <cctype>

namespace os {

std::string operating_system_version() {
  utsname names{};
  if (::uname(&names) != 0) return "0.0.0";
  // The release reads "6.1.0-18-amd64": the leading numbers count, up to three.
  unsigned long parts[3] = {0, 0, 0};
  const char* at = names.release;
  for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*at)); ++i) {
    unsigned long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*at))) {
      value = value * 10 + static_cast<unsigned long>(*at - '0');
      if (value > 1000000) value = 1000000;  // a number, not an overflow
      ++at;
    }
    parts[i] = value;
    if (*at != '.') break;
    ++at;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

}  // namespace os
