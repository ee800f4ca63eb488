/*
 * Finds the folder holding the interface pages by checking two places for an index.html. The
 * bundle's resources come first, then a path below the working directory. When neither has it, a
 * log line names the second place and the result is empty.
 */
#include "desktop/web_view_interface_folder.h"

#include <filesystem>
#include <system_error>

#include "os/bundle.h"
#include "os/system_log.h"

namespace zunt::mac {
namespace {

namespace fs = std::filesystem;

// With the error_code overload, a path that cannot be checked counts as absent instead of
// throwing.
bool holds_index(const fs::path& folder) {
  std::error_code error;
  return fs::exists(folder / "index.html", error);
}

}  // namespace

std::optional<std::string> find_interface_folder() {
  const fs::path resources = os::Bundle::main().resource_path();
  if (!resources.empty()) {
    const fs::path bundled = resources / "zunt" / "resources" / "ui";
    if (holds_index(bundled)) return bundled.string();
  }
  std::error_code error;
  const fs::path fallback = fs::current_path(error) / "_shared/frontend/native/resources/ui";
  if (holds_index(fallback)) return fallback.string();
  os::system_log("[WebViewHost] UI not found at: \"", os::escape_for_log(fallback.string()), "\"");
  return std::nullopt;
}

}  // namespace zunt::mac
