/*
 * Reads the kernel's record of this process's command line and splits it at NUL bytes into
 * arguments, which first_process_argument then picks from.
 */
#include "os/process_info.h"

#include <fstream>
#include <iterator>

namespace os {

// Each piece ends in NUL, so "ls\0-l\0" gives {"ls", "-l"} with no trailing empty piece; an
// unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < raw.size()) {
    const size_t end = raw.find('\0', start);
    arguments.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

std::string first_process_argument() {
  auto arguments = process_arguments();
  return arguments.empty() ? std::string() : arguments.front();
}

}  // namespace os
