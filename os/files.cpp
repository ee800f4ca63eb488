#include "os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace os {
namespace {

// Striped locks: enough to keep unrelated paths from contending, bounded
// however many distinct paths the process writes.
std::mutex& lock_for(const std::filesystem::path& path) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(path.lexically_normal().string()) % stripes.size()];
}

FileWriteResult failure(FileWriteStep step, const char* what, const std::filesystem::path& path) {
  return {false, step, std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}

bool write_all(int fd, std::string_view data) {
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

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

FileWriteResult replace_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                        std::optional<std::filesystem::perms> mode) {
  static std::atomic<unsigned> counter{0};
  std::lock_guard<std::mutex> guard(lock_for(path));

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
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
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
  if (::fsync(fd) != 0) return fail(FileWriteStep::sync, "cannot sync");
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
  // Make the rename itself durable.
  auto folder = path.parent_path();
  int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {true, FileWriteStep::none, {}};
}

}  // namespace os
