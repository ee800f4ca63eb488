#pragma once
// The permission bits of a file or folder, as `ls -l` would show them.

#include <sys/stat.h>

#include <filesystem>

namespace ondrix::test {

// The mode's permission bits (07777 at most); 0 when it cannot be examined.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace ondrix::test
