/*
 * Holds the program's file helpers. write_all and send_all write everything and retry when
 * interrupted, and ensure_private_folder makes owner-only folders. read_regular_file reads only
 * regular files and only up to a byte limit. replace_file_atomically replaces a file through a
 * temporary file and a rename, first removing temporaries that dead processes left behind. Work on
 * one path is serialised through a fixed set of striped mutexes. DeferredFileSyncs collects the
 * files whose fsync was put off, and syncs them and their folders later.
 */
#include "os/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "os/system_log.h"

namespace os {
namespace {

// Striped locks: enough to keep unrelated paths from contending, bounded
// however many distinct paths the process writes.
std::mutex& lock_for(const std::filesystem::path& path) {
  // Two paths that share a stripe only wait for each other. lexically_normal gives "a/./b" and
  // "a/b" the same stripe.
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(path.lexically_normal().string()) % stripes.size()];
}

// errno must still hold the failed call's error when this runs.
FileWriteResult failure(FileWriteStep step, const char* what, const std::filesystem::path& path) {
  return {false, step, std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}

// Whether `pid` names a process that still runs (or one we may not signal,
// which runs too).
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The writer's process id of "<name>.tmp-<pid>-<n>", or 0 when `entry` is
// not a temporary file of `name`.
pid_t temporary_owner(std::string_view entry, std::string_view name) {
  // For "data.json.tmp-4211-3" and the name "data.json", the rest is "4211-3". The dash sits at 4,
  // the digits before it give 4211, and the counter "3" is all digits, so 4211 comes back.
  const std::string_view marker = ".tmp-";
  if (entry.size() <= name.size() + marker.size() || entry.substr(0, name.size()) != name ||
      entry.substr(name.size(), marker.size()) != marker) {
    return 0;
  }
  std::string_view rest = entry.substr(name.size() + marker.size());
  const auto dash = rest.find('-');
  // An empty process id or an empty counter, as in "data.json.tmp-12" (no dash at all), means the
  // entry is not a temporary.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  long long pid = 0;
  for (char c : rest.substr(0, dash)) {
    // The cap stops the number long before a long long could overflow.
    if (c < '0' || c > '9' || pid > 1'000'000'000) return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
  }
  return static_cast<pid_t>(pid);
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  // A bare file name lives in the current folder.
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// False, with errno telling why, when the folder could not be synced.
bool sync_folder(const std::filesystem::path& folder) {
  // errno is saved across close so that the caller sees why fsync failed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// The caller holds lock_for(path). This process's own temporaries are left alone, and so are those
// of any process that still runs and may be writing one.
void remove_abandoned_temporaries_locked(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A path that ends in a separator has no file name and so no temporaries.
  if (name.empty()) return;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder_of(path), ec);
  if (ec) return;
  const pid_t self = ::getpid();
  for (const auto& entry : entries) {
    const std::string entry_name = entry.path().filename().string();
    const pid_t owner = temporary_owner(entry_name, name);
    if (owner <= 0 || owner == self || process_runs(owner)) continue;
    ::unlink(entry.path().c_str());
  }
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  // Partial writes continue from where they stopped. Any error other than EINTR gives false, with
  // errno set.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool send_all(int socket_fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that has closed gives an EPIPE error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = ::send(socket_fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void remove_abandoned_temporaries(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(lock_for(path));
  remove_abandoned_temporaries_locked(path);
}

// Creates the parents with the default mode and the folder itself with 0700. An existing folder of
// this user is narrowed to 0700, while one of another user is accepted as it is.
bool ensure_private_folder(const std::filesystem::path& folder, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + " " + folder.string() + ": " + std::strerror(errno);
    return false;
  };
  if (folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) {
      if (error != nullptr) *error = "cannot create " + folder.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away, never added them; say exactly.
    if (::chmod(folder.c_str(), 0700) != 0) return fail("cannot set mode of");
    return true;
  }
  // EEXIST only says that something is there; it may not be a folder.
  if (errno != EEXIST) return fail("cannot create");
  struct stat existing {};
  if (::stat(folder.c_str(), &existing) != 0) return fail("cannot examine");
  if (!S_ISDIR(existing.st_mode)) {
    errno = ENOTDIR;
    return fail("cannot use");
  }
  // Only a mode that lets others in is changed.
  if ((existing.st_mode & 077) != 0 && existing.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("cannot set mode of");
  }
  return true;
}

// Reads the whole file with no size limit. nullopt when it cannot be opened or a read fails.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// Refuses anything but a regular file, and any content beyond `largest` bytes, whether it was
// there at the start or grew during the read.
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t largest) {
  auto fail = [&](const std::string& what) {
    return FileReadResult{std::nullopt, what + " " + path.string() + ": " + std::strerror(errno)};
  };
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer; no controlling terminal may be acquired by opening one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("cannot open");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot examine");
  // This error carries no errno text; nothing failed.
  if (!S_ISREG(st.st_mode)) return {std::nullopt, path.string() + " is not a regular file"};
  const std::string too_large = path.string() + " is larger than " + std::to_string(largest) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > largest) return {std::nullopt, too_large};
  // The file may grow while it is read: one byte more than allowed tells.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    // The buffer doubles, up to largest + 1. Take a file of 10 bytes and a limit of 100: the
    // buffer starts at 11. If the file grows and fills it, it becomes 22, then 44, 88 and 101. A
    // full 101-byte buffer is too large.
    if (got == bytes.size()) {
      if (bytes.size() > largest) return {std::nullopt, too_large};
      bytes.resize(std::min(largest + 1, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read");
    // End of file.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank during the read keeps only the bytes read.
  bytes.resize(got);
  return {std::move(bytes), {}};
}

// Writes the contents to a new temporary file beside `path`, then renames it over `path`, so
// readers see either the old or the new contents. Without `later` the data and the rename are
// synced now; with it the file is handed to `later`. On any failure the temporary is removed and
// the step that failed is reported.
FileWriteResult replace_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                        std::optional<std::filesystem::perms> mode, DeferredFileSyncs* later) {
  static std::atomic<unsigned> counter{0};
  std::lock_guard<std::mutex> guard(lock_for(path));
  remove_abandoned_temporaries_locked(path);

  // The mode comes from `mode` when given, else from the existing file. When neither applies, 0666
  // is left to the umask through open.
  mode_t file_mode = 0666;
  bool exact_mode = mode.has_value();
  if (mode) {
    file_mode = static_cast<mode_t>(*mode) & 07777;
  } else {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
      file_mode = existing.st_mode & 07777;
      exact_mode = true;
    }
  }

  auto temp = path;
  // This makes the "<name>.tmp-<pid>-<n>" pattern that temporary_owner recognises. The counter
  // keeps successive writes apart.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // O_EXCL never opens a file that already exists. An exact mode starts as 0600, so the file stays
  // private until fchmod sets the mode, which the umask cannot narrow.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exact_mode ? 0600 : file_mode);
  if (fd < 0) return failure(FileWriteStep::open, "cannot create", temp);

  auto fail = [&](FileWriteStep step, const char* what) {
    FileWriteResult result = failure(step, what, temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return result;
  };
  if (exact_mode && ::fchmod(fd, file_mode) != 0) return fail(FileWriteStep::open, "cannot set mode of");
  if (!write_all(fd, contents)) return fail(FileWriteStep::write, "cannot write");
  // With `later`, the fsync of the file is left to DeferredFileSyncs::sync.
  if (later == nullptr && ::fsync(fd) != 0) return fail(FileWriteStep::sync, "cannot sync");
  // An error from close can be a write error reported late, so it counts as a failed sync.
  if (::close(fd) != 0) {
    FileWriteResult result = failure(FileWriteStep::sync, "cannot close", temp);
    ::unlink(temp.c_str());
    return result;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    FileWriteResult result = failure(FileWriteStep::rename, "cannot replace", path);
    ::unlink(temp.c_str());
    return result;
  }
  // The folder is synced with the files in DeferredFileSyncs::sync.
  if (later != nullptr) {
    later->add(path);
  } else {
    // Make the rename itself durable.
    sync_folder(folder_of(path));
  }
  return {true, FileWriteStep::none, {}};
}

// Files still pending are synced here; any failure can only be logged.
DeferredFileSyncs::~DeferredFileSyncs() {
  for (const std::string& failure : sync()) system_log("[Files] ", escape_for_log(failure));
}

void DeferredFileSyncs::add(std::filesystem::path file) { files_.push_back(std::move(file)); }

// Syncs each file, then each folder once. A file or folder that has gone since is not a failure.
// The list is cleared even when some syncs fail, so each file is tried only once.
std::vector<std::string> DeferredFileSyncs::sync() {
  std::vector<std::string> failures;
  std::vector<std::filesystem::path> folders;
  for (const auto& file : files_) {
    // O_NOFOLLOW: a symbolic link now at the path does not open, and that is reported as a
    // failure.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno != ENOENT) failures.push_back(failure(FileWriteStep::sync, "cannot open", file).error);
    } else {
      if (::fsync(fd) != 0) failures.push_back(failure(FileWriteStep::sync, "cannot sync", file).error);
      ::close(fd);
    }
    // Its name in the folder must last too, even when the file has gone
    // since: whatever took its place was renamed in that folder.
    const auto folder = folder_of(file);
    // Folders are deduplicated, so a folder holding several of the files is synced once.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const auto& folder : folders) {
    // A folder removed since (the local data reset) holds nothing to keep.
    if (!sync_folder(folder) && errno != ENOENT) {
      failures.push_back(failure(FileWriteStep::sync, "cannot sync folder", folder).error);
    }
  }
  files_.clear();
  return failures;
}

}  // namespace os
