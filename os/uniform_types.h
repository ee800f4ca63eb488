#pragma once
// The platform's registry of file types: what it knows about a file-name
// extension.

#include <optional>
#include <string>
#include <string_view>

namespace os::uniform_types {

// The preferred MIME type of the type registered for `extension` (without
// the dot, any letter case); nullopt when the registry does not know it or
// the type has no MIME type.
std::optional<std::string> preferred_mime_type(std::string_view extension);

}  // namespace os::uniform_types
