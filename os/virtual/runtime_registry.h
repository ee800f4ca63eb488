#pragma once
// The virtual desktop's object runtime: the classes present in the program
// and the framework images that loading a bundle can bring in. Nothing is
// present on a fresh desktop, so optional frameworks are missing as they are
// on a machine without them; a script adds classes as if linked in, or
// installs a framework image that the program's own bundle loading finds.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/runtime.h"

namespace os::virtual_desktop {

// What a framework bundle's executable holds.
struct FrameworkImage {
  std::vector<runtime::ClassDefinition> classes;
  // Loading fails: with this error description, or without an error object
  // when `load_error` is nullopt.
  bool fails_to_load = false;
  std::optional<std::string> load_error;
};

class RuntimeRegistry {
 public:
  // A class present from the start, as if the program linked it.
  void register_class(runtime::ClassDefinition definition);
  // The image that loading a bundle folder named `bundle_name` (for example
  // "Sparkle.framework") finds; the folder itself must exist on disk.
  void install_framework(const std::string& bundle_name, FrameworkImage image);
  // Bundles the program loaded, in order.
  std::vector<std::filesystem::path> loaded_bundles() const;

  void reset();
  runtime::ClassRef lookup(std::string_view name) const;
  runtime::LoadableBundle::LoadResult load(const std::filesystem::path& bundle_path);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, runtime::ClassRef, std::less<>> classes_;
  std::map<std::string, FrameworkImage> frameworks_;
  std::vector<std::filesystem::path> loaded_;
};

}  // namespace os::virtual_desktop
