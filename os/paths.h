#pragma once
// Where things live on this machine: the running executable, the user's
// home and Application Support folders. Mirrors what the platform's file
// manager and process information answer on macOS.

#include <filesystem>
#include <optional>

namespace os {

// Absolute path of the running executable; empty when the platform cannot say.
std::filesystem::path executable_path();

// $HOME, when set and not empty.
std::optional<std::filesystem::path> home_directory();

// The user-domain Application Support folder: $HOME/Library/Application Support
// on every platform, so that every component that looks for it agrees.
// Empty when there is no home directory.
std::optional<std::filesystem::path> user_application_support_directory();

// The folder applications are installed in: /Applications, or the folder
// named by ONDRIX_APPLICATIONS_DIR when that is set and not empty (tests and
// the demo install into a folder of their own).
std::filesystem::path applications_directory();

}  // namespace os
