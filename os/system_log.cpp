#include "os/system_log.h"

#include <cstdio>
#include <string>

namespace os {

void system_log(std::string_view line) {
  // One write per line, so that lines of different threads never interleave.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace os
