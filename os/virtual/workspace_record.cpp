#include "os/virtual/workspace_record.h"

#include "os/workspace.h"

namespace os::virtual_desktop {

std::vector<std::string> WorkspaceRecord::opened_urls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return opened_;
}

void WorkspaceRecord::set_accepts_urls(bool accepts) {
  std::lock_guard<std::mutex> guard(mutex_);
  accepts_ = accepts;
}

void WorkspaceRecord::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  opened_.clear();
  accepts_ = true;
}

bool WorkspaceRecord::open_url(const std::string& url) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!accepts_ || url.empty()) return false;
  opened_.push_back(url);
  return true;
}

}  // namespace os::virtual_desktop
