#pragma once
// What the program asked the virtual desktop's workspace to open.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace os::virtual_desktop {

class WorkspaceRecord {
 public:
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_folders() const;
  // When false, every open is refused (no handler for the link or folder).
  void set_accepts_urls(bool accepts);

  void reset();
  bool open_url(const std::string& url);
  // Refused for anything but an existing folder, as the file browser does.
  bool open_folder(const std::filesystem::path& folder);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> opened_folders_;
  bool accepts_ = true;
};

}  // namespace os::virtual_desktop
