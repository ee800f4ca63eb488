#pragma once
// Waiting for another process to write a file, without polling.

#include <chrono>
#include <filesystem>
#include <string>

namespace ondrix::test {

// True once the file at `path` contains `text`, within `timeout`. Watches
// the file's folder, so the file need not exist yet.
bool wait_for_file_to_contain(const std::filesystem::path& path, const std::string& text,
                              std::chrono::milliseconds timeout);

}  // namespace ondrix::test
