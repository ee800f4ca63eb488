#pragma once
// The application in front as a command run describes it to the model:
// its name and the title of its focused window. Reads the workspace and,
// when this process is trusted, the accessibility interface; any thread.

#include <string>

namespace features::smart_commands {

struct FrontmostAppInfo {
  int pid = -1;               // -1: no application in front
  std::string name;           // executable's file name, else localised name; ASCII lower-cased
  std::string window_title;   // empty without trust, window or text title
};

FrontmostAppInfo frontmost_app_info();

// The front application's bundle identifier; "" when there is none.
std::string current_frontmost_bundle_id();

}  // namespace features::smart_commands
