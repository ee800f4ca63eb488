/*
 * Starts and stops the one desktop control server, and logs where it serves or why it does not.
 */
#include "os/desktop_control.h"

#include "os/system_log.h"
#include "os/virtual/desktop_control_server.h"

namespace os {

namespace {

virtual_desktop::DesktopControlServer& server() {
  static virtual_desktop::DesktopControlServer instance;
  return instance;
}

}  // namespace

DesktopControlLocation start_desktop_control() {
  DesktopControlLocation location = desktop_control_location();
  std::string error;
  // A failed start replaces the location with one that has no socket and carries the server's
  // error, so the branch below logs it and returns it.
  if (location.ok() && !server().start(location.socket, &error)) location = {{}, error};
  if (!location.ok()) {
    system_log("[DesktopControl] Not serving: ", escape_for_log(location.error));
    return location;
  }
  system_log_to_stdout("[DesktopControl] Serving at ", escape_for_log(location.socket.string()));
  return location;
}

void stop_desktop_control() { server().stop(); }

}  // namespace os
