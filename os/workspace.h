#pragma once
// The workspace: opening links and folders with the user's default handler,
// and which application is in front.

#include <filesystem>
#include <optional>
#include <string>

namespace os::workspace {

// True when a handler accepted the URL.
bool open_url(const std::string& url);

// Shows `folder` in the file browser; false when it could not be opened
// (for instance because it does not exist).
bool open_folder(const std::filesystem::path& folder);

// A running application as the workspace describes it; any text may be empty.
struct RunningApplication {
  int pid = -1;
  std::string bundle_identifier;
  std::string executable_path;  // full path of its executable
  std::string localized_name;
};

// The application that has the keyboard focus, if any. Any thread.
std::optional<RunningApplication> frontmost_application();

}  // namespace os::workspace
