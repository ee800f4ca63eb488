/*
 * Implements the os::workspace functions for the virtual desktop by forwarding each call to the
 * Desktop singleton's application list or workspace record.
 */
#include "os/workspace.h"

#include "os/virtual/desktop.h"

namespace os::workspace {

std::optional<RunningApplication> frontmost_application() {
  return Desktop::instance().applications().frontmost_application();
}

}  // namespace os::workspace

namespace os::workspace {

bool open_url(const std::string& url) { return Desktop::instance().workspace().open_url(url); }

bool open_folder(const std::filesystem::path& folder) { return Desktop::instance().workspace().open_folder(folder); }

}  // namespace os::workspace
