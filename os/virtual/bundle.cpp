#include "os/bundle.h"

#include "os/paths.h"
#include "os/virtual/desktop.h"

namespace os {

// The virtual desktop may have opened the program from another bundle
// folder (a mounted disk image, a translocated download); that folder is
// then the main bundle, as the system would report it.
Bundle Bundle::main() {
  static const Bundle own = for_executable(os::executable_path());
  const auto opened_from = Desktop::instance().launch_location().bundle_path();
  if (!opened_from) return own;
  Bundle bundle;
  bundle.bundle_path_ = *opened_from;
  bundle.executable_path_ = *opened_from / "Contents" / "MacOS" / own.executable_path_.filename();
  return bundle;
}

}  // namespace os
