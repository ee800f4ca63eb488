/*
 * Keeps the program's classes and the framework images that bundle loading can find, all behind
 * one mutex. Scripts fill it through register_class and install_framework. The program's side
 * calls lookup and load. A successful load copies the image's classes into the same map that
 * lookup reads, so those classes appear only after their bundle loads.
 */
#include "os/virtual/runtime_registry.h"

#include <algorithm>


namespace os::virtual_desktop {

void RuntimeRegistry::register_class(runtime::ClassDefinition definition) {
  auto cls = std::make_shared<runtime::Class>(std::move(definition));
  std::lock_guard<std::mutex> guard(mutex_);
  // A later class with the same name replaces the earlier one.
  classes_[cls->name()] = std::move(cls);
}

void RuntimeRegistry::install_framework(const std::string& bundle_name, FrameworkImage image) {
  std::lock_guard<std::mutex> guard(mutex_);
  frameworks_[bundle_name] = std::move(image);
}

std::vector<std::filesystem::path> RuntimeRegistry::loaded_bundles() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return loaded_;
}

void RuntimeRegistry::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  classes_.clear();
  frameworks_.clear();
  loaded_.clear();
}

runtime::ClassRef RuntimeRegistry::lookup(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second;
}

runtime::LoadableBundle::LoadResult RuntimeRegistry::load(const std::filesystem::path& bundle_path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Loading an already loaded path succeeds again without re-adding its classes or recording the
  // path twice.
  if (std::find(loaded_.begin(), loaded_.end(), bundle_path) != loaded_.end()) return {true, std::nullopt};
  // Only the last path component is matched, so /a/X.framework and /b/X.framework find the same
  // image.
  const auto image = frameworks_.find(bundle_path.filename().string());
  if (image == frameworks_.end()) {
    return {false, "The bundle \u201c" + bundle_path.stem().string() +
                       "\u201d couldn\u2019t be loaded because its executable couldn\u2019t be located."};
  }
  if (image->second.fails_to_load) return {false, image->second.load_error};
  for (const auto& definition : image->second.classes) {
    auto cls = std::make_shared<runtime::Class>(definition);
    classes_[cls->name()] = std::move(cls);
  }
  loaded_.push_back(bundle_path);
  return {true, std::nullopt};
}

}  // namespace os::virtual_desktop
