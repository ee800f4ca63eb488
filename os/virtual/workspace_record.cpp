/*
 * Records, under one mutex, the URLs and folders the program asked to open, so they can be read
 * back in order. set_accepts_urls can make every open fail, and reset restores accepting with both
 * lists empty.
 */
#include "os/virtual/workspace_record.h"

#include <system_error>

#include "os/workspace.h"

namespace os::virtual_desktop {

std::vector<std::string> WorkspaceRecord::opened_urls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return opened_;
}

std::vector<std::filesystem::path> WorkspaceRecord::opened_folders() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return opened_folders_;
}

void WorkspaceRecord::set_accepts_urls(bool accepts) {
  std::lock_guard<std::mutex> guard(mutex_);
  accepts_ = accepts;
}

void WorkspaceRecord::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  opened_.clear();
  opened_folders_.clear();
  accepts_ = true;
}

bool WorkspaceRecord::open_url(const std::string& url) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An empty URL is refused even while accepting.
  if (!accepts_ || url.empty()) return false;
  opened_.push_back(url);
  return true;
}

bool WorkspaceRecord::open_folder(const std::filesystem::path& folder) {
  // The folder check touches the file system before the lock is taken. A check that fails with an
  // error counts as no folder.
  std::error_code ec;
  const bool exists = std::filesystem::is_directory(folder, ec);
  std::lock_guard<std::mutex> guard(mutex_);
  if (!accepts_ || !exists) return false;
  opened_folders_.push_back(folder);
  return true;
}

}  // namespace os::virtual_desktop
