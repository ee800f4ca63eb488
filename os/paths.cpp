/*
 * Answers where the running executable, the home folder, its Application Support folder and the
 * applications folder are, reading /proc and environment variables again on every call.
 */
#include "os/paths.h"

#include <cstdlib>
#include <system_error>

namespace os {

std::filesystem::path executable_path() {
  std::error_code ec;
  // Reads the link /proc/self/exe, which names the running binary; when it cannot be read, an
  // empty path comes back.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

std::optional<std::filesystem::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> user_application_support_directory() {
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support";
}

std::filesystem::path applications_directory() {
  const char* folder = std::getenv("ONDRIX_APPLICATIONS_DIR");
  if (folder != nullptr && *folder != '\0') return std::filesystem::path(folder);
  return "/Applications";
}

}  // namespace os
