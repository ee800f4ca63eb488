#include "os/desktop_control.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/environment.h"
#include "os/paths.h"

namespace os {

namespace {

constexpr const char* kSocketName = "ondrix-desktop-control.sock";

// A runtime folder anyone else could enter would let them reach the socket.
bool usable_runtime_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

DesktopControlLocation desktop_control_location() {
  std::filesystem::path socket;
  const std::string runtime = environment_variable("XDG_RUNTIME_DIR");
  if (!runtime.empty() && usable_runtime_folder(runtime)) {
    socket = std::filesystem::path(runtime) / kSocketName;
  } else if (const auto support = user_application_support_directory()) {
    socket = *support / "Zunt" / kSocketName;
  } else {
    return {{}, "neither a usable XDG_RUNTIME_DIR nor a HOME"};
  }
  // A local socket's address holds a path of limited length.
  if (socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return {{}, "socket path too long: " + socket.string()};
  }
  return {socket, {}};
}

}  // namespace os
