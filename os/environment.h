#pragma once
// The process environment as the program reads it.

#include <string>

namespace os {

// The variable's value; empty when `name` is null or the variable is unset.
std::string environment_variable(const char* name);

}  // namespace os
