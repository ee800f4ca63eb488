// Environment files and the process-level entry points of the controller.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_controller.h"
#include "app/env_line.h"
#include "desktop/app_controller_support.h"
#include "os/bundle.h"
#include "os/environment.h"
#include "os/process_info.h"

namespace zunt::mac {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDirectoriesWalked = 16;

// Walks up from `start` to the nearest folder holding an entry named
// "platforms"; the .env beside it is the candidate.
void collect_candidate(const fs::path& start, std::vector<fs::path>& candidates, std::set<std::string>& seen) {
  fs::path current = start;
  for (int walked = 0; walked < kMaxDirectoriesWalked; ++walked) {
    if (current.empty()) return;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(current / "platforms", ec))) {
      const fs::path candidate = (current / ".env").lexically_normal();
      if (seen.insert(candidate.string()).second) candidates.push_back(candidate);
      return;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return;
    const fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return;
    current = parent;
  }
}

// An .env file redirects service URLs and with them the account token, so
// only files that nobody else could have written are trusted: owned by this
// user or by root, not writable by group or others.
bool is_trusted_env_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void apply_env_line(const std::string& raw) {
  const auto assignment = read_env_line(raw);
  if (!assignment || std::getenv(assignment->key.c_str()) != nullptr) return;
  ::setenv(assignment->key.c_str(), assignment->value.c_str(), 0);
}

}  // namespace

void AppController::load_env_files() {
  std::vector<fs::path> candidates;
  std::set<std::string> seen;

  std::error_code ec;
  const fs::path working = fs::current_path(ec);
  if (!ec && !working.empty()) collect_candidate(working, candidates, seen);
  const auto& bundle = os::Bundle::main();
  for (const fs::path& start : {bundle.bundle_path(), bundle.executable_path(), fs::path(os::first_process_argument())}) {
    if (!start.empty()) collect_candidate(start, candidates, seen);
  }

  for (const auto& candidate : candidates) {
    std::error_code exists_error;
    if (!fs::exists(candidate, exists_error) || !is_trusted_env_file(candidate)) continue;
    std::ifstream in(candidate);
    if (!in.is_open()) continue;
    std::string line;
    while (std::getline(in, line)) apply_env_line(line);
  }
}

std::string AppController::get_env(const char* name) { return os::environment_variable(name); }

void AppController::activate_from_secondary_launch() {
  if (started) open_settings_window(true);
}

}  // namespace zunt::mac
