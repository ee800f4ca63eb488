#pragma once
// What the program asked the virtual desktop's workspace to open.

#include <mutex>
#include <string>
#include <vector>

namespace os::virtual_desktop {

class WorkspaceRecord {
 public:
  std::vector<std::string> opened_urls() const;
  // When false, every open is refused (no handler for the link).
  void set_accepts_urls(bool accepts);

  void reset();
  bool open_url(const std::string& url);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool accepts_ = true;
};

}  // namespace os::virtual_desktop
