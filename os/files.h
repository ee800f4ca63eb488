#pragma once
// Whole-file reads and crash-safe whole-file replacement.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// The file's bytes, or nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The step at which a replacement failed; callers that report "could not
// open" and "could not write" differently need to tell them apart.
enum class FileWriteStep { none, open, write, sync, rename };

struct FileWriteResult {
  bool ok = false;
  FileWriteStep failed_step = FileWriteStep::none;
  std::string error;  // what failed, with the system's reason; empty on success
  explicit operator bool() const { return ok; }
};

// Replaces `path` with `contents` so that readers only ever see the old file
// or the new one: a temporary file in the same folder is written, flushed and
// synced, then renamed over the target. On any failure the old file is left
// whole and the temporary file removed. Writers of one path within this
// process are serialised. The parent folder must exist.
//
// `mode`, when given, is applied exactly (umask ignored); otherwise an
// existing file keeps its permissions and a new one gets 0666 less umask.
FileWriteResult replace_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                        std::optional<std::filesystem::perms> mode = std::nullopt);

}  // namespace os
