#pragma once
// Where the user opened the running program from. By default that is the
// bundle its executable lives in; a script can have it opened from another
// bundle folder instead (a mounted disk image, a quarantined download that
// the system runs from a translocated copy), and the program's main bundle
// is then that folder.

#include <filesystem>
#include <mutex>
#include <optional>

namespace os::virtual_desktop {

class LaunchLocation {
 public:
  void open_from(const std::filesystem::path& bundle_path);
  std::optional<std::filesystem::path> bundle_path() const;

  void reset();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> bundle_path_;
};

}  // namespace os::virtual_desktop
