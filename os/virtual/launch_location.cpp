/*
 * Keeps the bundle folder that open_from was given, guarded by one mutex so any thread may call
 * it. bundle_path returns nullopt until open_from is called and again after reset.
 */
#include "os/virtual/launch_location.h"

namespace os::virtual_desktop {

void LaunchLocation::open_from(const std::filesystem::path& bundle_path) {
  std::lock_guard<std::mutex> guard(mutex_);
  bundle_path_ = bundle_path;
}

std::optional<std::filesystem::path> LaunchLocation::bundle_path() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return bundle_path_;
}

void LaunchLocation::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  bundle_path_.reset();
}

}  // namespace os::virtual_desktop
