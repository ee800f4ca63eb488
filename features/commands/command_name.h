#pragma once
// The one spelling of a command name that the prompt table and the usage
// reports know.

#include <string>
#include <string_view>

namespace features::smart_commands {

// Trimmed of C-locale white space, ASCII lower-cased byte by byte, then the
// aliases resolved: "explain" -> "clean", "expanded" -> "expand",
// "shortened" -> "shorten", "main_points" -> "summarize". Any other name
// comes back otherwise unchanged (unknown names included).
std::string normalize_command_name(std::string_view name);

}  // namespace features::smart_commands
