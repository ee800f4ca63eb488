#include "os/bundle.h"

#include "os/paths.h"

namespace os {

const Bundle& Bundle::main() {
  static const Bundle bundle = for_executable(os::executable_path());
  return bundle;
}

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
  if (bundle_path_.empty()) return {};
  return bundle_path_ / "Contents" / "Resources";
}

}  // namespace os
