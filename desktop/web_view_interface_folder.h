#pragma once
// Where the interface pages are: inside the application bundle, or, for an
// executable without a bundle, below the working directory.

#include <optional>
#include <string>

namespace zunt::mac {

// The bundle's resources/zunt/resources/ui when it holds "index.html", else
// <working directory>/_shared/frontend/native/resources/ui when that does.
// Nullopt (after a log line naming the second place) when neither does.
std::optional<std::string> find_interface_folder();

}  // namespace zunt::mac
