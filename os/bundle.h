#pragma once
// The application bundle the running executable belongs to.
//
// An executable in X.app/Contents/MacOS/ belongs to bundle X.app, whose
// resources are in X.app/Contents/Resources. A bare executable (a test
// binary, a tool) has no bundle; callers then fall back to their own paths.

#include <filesystem>

namespace os {

class Bundle {
 public:
  // The bundle of the running executable, found once.
  static const Bundle& main();

  // The bundle that holds `executable`, or one without a bundle path.
  static Bundle for_executable(const std::filesystem::path& executable);

  bool has_bundle() const { return !bundle_path_.empty(); }
  // X.app; empty without a bundle.
  const std::filesystem::path& bundle_path() const { return bundle_path_; }
  // X.app/Contents/Resources; empty without a bundle.
  std::filesystem::path resource_path() const;
  const std::filesystem::path& executable_path() const { return executable_path_; }

 private:
  std::filesystem::path bundle_path_;
  std::filesystem::path executable_path_;
};

}  // namespace os
