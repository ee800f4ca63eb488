#pragma once
// Serves the interface pages to the web views under the "zunt-app" scheme,
// straight from the interface folder, so that pages never touch the network
// or file URLs.
//
// Only regular files inside the interface folder are served: the request
// path is percent-decoded once, empty and "." segments are dropped, and a
// ".." segment, a backslash or a NUL byte, or a path whose real location
// (symbolic links followed) lies outside the folder, is answered exactly as
// a missing file.

#include <filesystem>
#include <string>

#include "os/web_view.h"

namespace zunt::mac {

inline constexpr const char* kAppScheme = "zunt-app";
// The host name in page addresses that stands for the application's assets.
inline constexpr const char* kLocalPageHost = "localhost";

class ZuntSchemeHandler {
 public:
  explicit ZuntSchemeHandler(std::string base_path) : base_path_(std::move(base_path)) {}

  const std::string& base_path() const { return base_path_; }

  // Answers one request with the whole file, or fails it (bad URL, missing
  // file).
  os::SchemeResponse start_task(const os::SchemeRequest& request) const;
  // Every answer is whole at once; there is nothing to stop.
  void stop_task() const {}

  // The content type served for `file_name`: the registered type of its
  // extension, else the fallback table, else "application/octet-stream".
  static std::string content_type_for(const std::filesystem::path& file_name);

 private:
  std::string base_path_;
};

}  // namespace zunt::mac
