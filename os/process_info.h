#pragma once
// What the process was started with.

#include <string>
#include <vector>

namespace os {

// The process's arguments as the system recorded them at exec.
std::vector<std::string> process_arguments();
// The first of them, or "" when there is none.
std::string first_process_argument();

}  // namespace os
