#pragma once
// Random (version 4) UUIDs.

#include <string>

namespace os {

// Canonical upper-case text, 8-4-4-4-12 hexadecimal digits; empty when the
// system cannot supply one.
std::string make_uuid_string();

}  // namespace os
