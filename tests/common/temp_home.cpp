/*
 * Creates unique folders under the system temporary folder with mkdtemp and removes them on
 * destruction. TempHome also points HOME at its folder and puts the earlier value back afterwards.
 * The free functions write, read and list files, creating parent folders where needed and
 * returning empty results when reading fails.
 */
#include "common/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ondrix::test {
namespace {

std::filesystem::path make_temp_folder(const char* prefix) {
  auto pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place; throwing on failure means neither class is ever left
  // with an empty path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempHome::TempHome() : path_(make_temp_folder("ondrix-home-")) {
  // Remembers whether HOME was set at all, so the destructor can unset it rather than set it to an
  // empty string.
  if (const char* home = std::getenv("HOME")) previous_home_ = home;
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (previous_home_) {
    ::setenv("HOME", previous_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempHome::zunt_folder() const {
  auto folder = path_ / "Library" / "Application Support" / "Zunt";
  // create_directories does nothing when the folder already exists, so repeated calls are
  // harmless.
  std::filesystem::create_directories(folder);
  return folder;
}

TempDir::TempDir() : path_(make_temp_folder("ondrix-tmp-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& path, const std::string& contents) {
  // A bare file name has no parent path, so nothing is created for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& extension) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // Constructed with an error_code, an unreadable folder yields an end iterator and so an empty
  // list; extension() includes the dot, e.g. ".json".
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

}  // namespace ondrix::test
