/*
 * Finds the bundle by walking three levels up from the executable and checking their names.
 * /Apps/X.app/Contents/MacOS/x gives /Apps/X.app, while a bare or relative executable keeps an
 * empty bundle path.
 */
#include "os/bundle.h"

namespace os {

Bundle Bundle::for_executable(const std::filesystem::path& executable) {
  Bundle bundle;
  bundle.executable_path_ = executable;
  const auto macos_dir = executable.parent_path();
  const auto contents_dir = macos_dir.parent_path();
  const auto bundle_dir = contents_dir.parent_path();
  if (macos_dir.filename() == "MacOS" && contents_dir.filename() == "Contents" &&
      bundle_dir.extension() == ".app") {
    bundle.bundle_path_ = bundle_dir;
  }
  return bundle;
}

std::filesystem::path Bundle::resource_path() const {
  // Empty when there is no bundle, rather than a relative Contents/Resources.
  if (bundle_path_.empty()) return {};
  return bundle_path_ / "Contents" / "Resources";
}

std::filesystem::path Bundle::private_frameworks_path() const {
  if (bundle_path_.empty()) return {};
  return bundle_path_ / "Contents" / "Frameworks";
}

}  // namespace os
