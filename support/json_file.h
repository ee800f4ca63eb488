#pragma once
// How the settings components turn a JSON tree into file text and back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace support {

// The text of a JSON file: indent 2, non-ASCII written as UTF-8, no
// trailing newline. The dump is strict; when the tree holds text that is not
// valid UTF-8 (which would make every later save fail), it is dumped again
// with the invalid bytes replaced by U+FFFD, and that is logged once under
// `log_tag` ("[tag] <contents> hold text that is not valid UTF-8 ...").
std::string dump_json_file_text(const nlohmann::json& tree, std::string_view log_tag, std::string_view contents);

// dump_json_file_text for the settings files.
std::string dump_settings_json(const nlohmann::json& tree, std::string_view log_tag);

// True for account identifiers that are safe to put into a file name as they
// stand: non-empty, not "." or "..", no '/', '\\' or NUL.
bool is_safe_account_id(std::string_view account_id);

// Renames an unreadable settings file aside as "<name>.corrupt-<ms>" so that
// nothing the user had is destroyed by a later save; when that name is
// taken (a copy kept aside in the same millisecond), "<name>.corrupt-<ms>-<n>".
// Never replaces a file. Returns the new path, or nullopt when the rename
// failed.
std::optional<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& path);

// keep_corrupt_file_aside for a file that failed to load, with one line
// under `log_tag`: "Kept unreadable <what> aside as <new path>", or "Could
// not move unreadable <what> aside: <path>". Anything but a regular file is
// left alone, silently.
void keep_unreadable_file_aside(const std::filesystem::path& path, std::string_view log_tag, std::string_view what);

}  // namespace support
