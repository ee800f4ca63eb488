#pragma once
// Running a small AppleScript, the way the platform's script component runs
// one: the result when it produced one, or the error it raised.
//
// This platform understands the scripts the program sends: POSIX file
// values kept in variables, and the Finder's "duplicate ... to ... [with
// replacing]" inside a "tell application "Finder"" block, carried out on
// the real file system. Any other statement is a syntax error.

#include <optional>
#include <string>

namespace os::apple_script {

struct Outcome {
  bool has_result = false;
  // Present when the script raised an error: its message (possibly empty).
  std::optional<std::string> error_message;
};

Outcome execute(const std::string& source);

}  // namespace os::apple_script
