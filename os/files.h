#pragma once
// Whole-file reads, crash-safe whole-file replacement, complete writes to an
// open file, and the owner-only folder the program keeps its users' data in.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The file's bytes, or nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

struct FileReadResult {
  std::optional<std::string> bytes;
  std::string error;  // why there are none, naming the path
};

// The bytes of a regular file of at most `largest` bytes, for a path that
// someone else chose. Neither opening nor reading waits on another process:
// a FIFO, a device or a socket is refused unread, as is a larger file.
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t largest);

// The step at which a replacement failed; callers that report "could not
// open" and "could not write" differently need to tell them apart.
enum class FileWriteStep { none, open, write, sync, rename };

struct FileWriteResult {
  bool ok = false;
  FileWriteStep failed_step = FileWriteStep::none;
  std::string error;  // what failed, with the system's reason; empty on success
  explicit operator bool() const { return ok; }
};

class DeferredFileSyncs;

// Replaces `path` with `contents` so that readers only ever see the old file
// or the new one: a temporary file in the same folder ("<name>.tmp-<pid>-<n>")
// is written, flushed and synced, then renamed over the target, and the
// folder synced. On any failure the old file is left whole and the
// temporary file removed; a process killed mid-write leaves its temporary
// file, which the next replacement of the same path removes (see
// remove_abandoned_temporaries). Writers of one path within this process
// are serialised. The parent folder must exist.
//
// `mode`, when given, is applied exactly (umask ignored); otherwise an
// existing file keeps its permissions and a new one gets 0666 less umask.
//
// With `later`, neither the file nor the folder is synced: the file is
// renamed into place as written and noted in `later`, whose sync() makes it
// durable. See DeferredFileSyncs for what that leaves open meanwhile.
FileWriteResult replace_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                        std::optional<std::filesystem::perms> mode = std::nullopt,
                                        DeferredFileSyncs* later = nullptr);

// Replacements whose trip to the disk waits until their writer has done
// what must not wait for the disk. Until sync(), such a file is whole for
// every reader and survives the process being killed (the system holds
// it); only a power loss or a crash of the system may lose it: the folder
// then holds the previous file or none, or, on a file system that stores
// a renamed file's name ahead of its data, an empty or partial one.
// One owner; not for sharing between threads.
class DeferredFileSyncs {
 public:
  DeferredFileSyncs() = default;
  // Syncs whatever still waits, logging each failure.
  ~DeferredFileSyncs();
  DeferredFileSyncs(const DeferredFileSyncs&) = delete;
  DeferredFileSyncs& operator=(const DeferredFileSyncs&) = delete;

  void add(std::filesystem::path file);
  // Syncs each file noted, then each folder holding one (once), and
  // forgets them all. A file gone since (removed, or renamed over by a
  // later replacement, which syncs itself) has nothing left to sync. The
  // failures, each naming its path with the system's reason; none when
  // everything reached the disk.
  std::vector<std::string> sync();
  bool empty() const { return files_.empty(); }

 private:
  std::vector<std::filesystem::path> files_;
};

// Removes the temporary files that replacements of `path` left behind in
// processes that no longer run (killed mid-write). Those of running
// processes, this one included, are left alone. Replacement does this
// itself; readers call it before they read a file, and whatever deletes a
// file calls it to take the leftovers along.
void remove_abandoned_temporaries(const std::filesystem::path& path);

// Creates `folder` (and any missing parents, with the usual permissions) as
// a folder only its owner may enter: mode 0700. An existing folder of this
// user with wider permissions is narrowed to 0700. False, with the reason in
// `error` when given, when it cannot be made or narrowed.
bool ensure_private_folder(const std::filesystem::path& folder, std::string* error = nullptr);

// Writes all of `data` to the open descriptor `fd`, carrying on after short
// writes and interrupted calls. False, with errno telling why, at the first
// write that fails.
bool write_all(int fd, std::string_view data);
// The same for a connected socket, where a peer that has gone away is a
// failure (EPIPE) rather than a signal that ends the process.
bool send_all(int socket_fd, std::string_view data);

// The mode of files that hold the user's data.
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

}  // namespace os
