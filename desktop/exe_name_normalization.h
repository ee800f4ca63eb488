#pragma once
// One vocabulary of executable-style names ("winword.exe", "chrome.exe") for
// the application in front, whatever the platform calls it, so that the
// transcript formatting can tell applications apart by one name.

#include <string>

namespace zunt::mac::vtt_detail {

// "" for "", the name unchanged when it is only white space; otherwise the
// trimmed lower-case name, mapped through the table of known applications
// (names and bundle identifiers) or given ".exe" when it has none.
std::string normalize_exe_name_for_pipeline(const std::string& name);
// Sets `normalized` to normalize_exe_name_for_pipeline(name); true when the
// table of known applications produced it.
bool normalization_used_alias(const std::string& name, std::string& normalized);

// Exact, case-sensitive membership in the browsers' executable names, in
// lower case: "chrome.exe", "msedge.exe", "brave.exe", "opera.exe",
// "vivaldi.exe", "chromium.exe", "firefox.exe", "arc.exe", "safari.exe".
// A name normalised above is one of these when it is a browser's; a plain
// name or a bundle identifier is not.
bool is_browser_exe_name(const std::string& exe);
// Whether the name (in any letter case) is one of this program's own.
bool is_ondrix_runtime_exe_name(const std::string& exe);

std::string to_lower_ascii_copy(std::string text);
// Strips space, tab, line feed, vertical tab, form feed and carriage return
// at both ends.
std::string trim_ascii_copy(const std::string& text);
bool ends_with_ci(const std::string& text, const std::string& suffix);

}  // namespace zunt::mac::vtt_detail
