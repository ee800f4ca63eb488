// Any text as one line of a .env file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/env_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto assignment = zunt::mac::read_env_line(line);
  if (!assignment) return 0;
  if (assignment->key.empty() || assignment->key.size() + assignment->value.size() > line.size()) __builtin_trap();
  return 0;
}
