#pragma once
// The application bundle the running executable belongs to.
//
// An executable in X.app/Contents/MacOS/ belongs to bundle X.app, whose
// resources are in X.app/Contents/Resources. A bare executable (a test
// binary, a tool) has no bundle; callers then fall back to their own paths.
// The main bundle is the one the system opened the program from, which
// need not be the executable's own folder: a download the system runs from
// a translocated copy, or a bundle on a mounted disk image. Each platform
// implements `main` for that reason; the rest is portable.

#include <filesystem>

namespace os {

class Bundle {
 public:
  // The bundle the running program was opened from.
  static Bundle main();

  // The bundle that holds `executable`, or one without a bundle path.
  static Bundle for_executable(const std::filesystem::path& executable);

  bool has_bundle() const { return !bundle_path_.empty(); }
  // X.app; empty without a bundle.
  const std::filesystem::path& bundle_path() const { return bundle_path_; }
  // X.app/Contents/Resources; empty without a bundle.
  std::filesystem::path resource_path() const;
  // X.app/Contents/Frameworks, where the bundle carries its own frameworks;
  // empty without a bundle.
  std::filesystem::path private_frameworks_path() const;
  const std::filesystem::path& executable_path() const { return executable_path_; }

 private:
  std::filesystem::path bundle_path_;
  std::filesystem::path executable_path_;
};

}  // namespace os
