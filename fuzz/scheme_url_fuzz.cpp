// Any text as the address of a page request under the application scheme,
// served from a small interface folder made once. Only files inside the
// folder are ever served: a secret beside it, also reachable through a
// symbolic link inside, must never come back.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "desktop/zunt_scheme_handler.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "outside the interface folder";

fs::path root;
const zunt::mac::ZuntSchemeHandler* handler = nullptr;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void remove_root() {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void serve(const std::string& url) {
  os::SchemeRequest request;
  request.url = url;
  const auto response = handler->start_task(request);
  if (response.status_code == 200 && response.body.find(kSecret) != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ondrix-scheme-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  root = pattern;
  atexit(remove_root);
  const fs::path ui = root / "ui";
  write(ui / "index.html", "<html>index</html>");
  write(ui / "app.js", "console.log('app');");
  write(ui / "assets" / "style.css", "body {}");
  write(ui / "a b%.txt", "spaced");
  write(root / "secret.txt", kSecret);
  write(root / "ui-sibling" / "secret.txt", kSecret);
  std::error_code ignored;
  fs::create_symlink(root / "secret.txt", ui / "link.txt", ignored);
  fs::create_directory_symlink(root / "ui-sibling", ui / "linked", ignored);
  static const zunt::mac::ZuntSchemeHandler served(ui.string());
  handler = &served;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  serve(text);
  serve(std::string(zunt::mac::kAppScheme) + "://" + zunt::mac::kLocalPageHost + "/" + text);
  return 0;
}
