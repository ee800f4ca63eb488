#pragma once
// The platform's own log: one line per call, on standard error, where the
// system's log collector picks it up.

#include <string_view>

namespace os {

void system_log(std::string_view line);

}  // namespace os
