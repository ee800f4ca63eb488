#pragma once
// One line of a .env file: KEY=value.
//
// Blanks around the key and the value are dropped, and one pair of matching
// double or single quotes around the value. Blank lines, lines starting
// with '#', lines without '=' and lines with an empty key set nothing.

#include <optional>
#include <string>

namespace zunt::mac {

struct EnvAssignment {
  std::string key;
  std::string value;
};

// Never throws (short of memory).
std::optional<EnvAssignment> read_env_line(const std::string& raw);

}  // namespace zunt::mac
