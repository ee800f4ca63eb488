#pragma once
// A temporary HOME for the lifetime of the object: created empty, set as
// $HOME, removed with everything in it and the old HOME restored afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondrix::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // $HOME/Library/Application Support/Zunt, created on first use.
  std::filesystem::path zunt_folder() const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_home_;
};

// A fresh empty folder under the system's temporary folder, removed on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `path`, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& contents);
// The file's contents, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// The files in `folder` whose names end in `extension` (".json"), in no
// particular order; none when the folder cannot be read.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& extension);

}  // namespace ondrix::test
