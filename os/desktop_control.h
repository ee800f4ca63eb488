#pragma once
// Driving this program's desktop from another process, as a real desktop
// can be automated from outside: a local control socket that answers one
// JSON request per line with one JSON answer per line.
//
// Where the socket lives (the one rule the program and its client share):
//   $XDG_RUNTIME_DIR/ondrix-desktop-control.sock when XDG_RUNTIME_DIR names
//   an absolute folder of this user that no one else may enter (mode 0700
//   or narrower), as a session's runtime folder is; otherwise
//   $HOME/Library/Application Support/Zunt/ondrix-desktop-control.sock,
//   beside the user's configuration, in a folder made owner-only (0700).
// The socket itself is owner-only (0600).
//
// Only a platform with a desktop to drive serves the socket; on a real
// desktop, which other processes automate through the system itself,
// starting it does nothing and succeeds.

#include <filesystem>
#include <string>

namespace os {

struct DesktopControlLocation {
  std::filesystem::path socket;  // empty when there is none
  std::string error;             // why not, when `socket` is empty
  bool ok() const { return error.empty(); }
};

// The socket's path by the rule above. Portable; creates nothing.
DesktopControlLocation desktop_control_location();

// Serves the control socket until `stop_desktop_control`, on threads of its
// own. Call once the single-instance lock is held: a socket another live
// process answers on is never taken over, one a crashed run left behind is
// replaced. The location served, or why serving failed (the program runs on
// without it). Never throws.
DesktopControlLocation start_desktop_control();

// Closes the socket, ends every connection and joins every thread; the
// socket file is removed. Requests still waiting give up at once.
void stop_desktop_control();

}  // namespace os
