#pragma once
// The version of the running operating system, for diagnostics.

#include <string>

namespace os {

// Major, minor and patch numbers in decimal joined by "." ("6.1.0");
// "0.0.0" when the system does not say.
std::string operating_system_version();

}  // namespace os
