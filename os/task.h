#pragma once
// Background tasks: another program started by this one and left to run on
// its own. It is not waited for, belongs to a session of its own and
// outlives this process.

#include <string>
#include <vector>

namespace os::task {

struct LaunchResult {
  bool started = false;
  std::string reason;  // why it could not be started; may be empty
};

LaunchResult launch_detached(const std::string& executable, const std::vector<std::string>& arguments);

// The shell command that opens an application bundle given to it as one
// more argument, as the platform's `open` does: `<command> '<bundle>'`.
std::string open_application_command();

}  // namespace os::task
