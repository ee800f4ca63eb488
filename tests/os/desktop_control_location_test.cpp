// Where the program serves its desktop control socket, and so where the
// client looks for it.

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/temp_home.h"
#include "os/desktop_control.h"

namespace {

using ondrix::test::TempDir;

// Sets or unsets XDG_RUNTIME_DIR for one scope and puts back the earlier value, or its absence, on
// destruction.
class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(const std::optional<std::string>& value) {
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) previous_ = old;
    value ? ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~ScopedRuntimeDir() { previous_ ? ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR"); }

 private:
  std::optional<std::string> previous_;
};

TEST(DesktopControlLocation, TheRuntimeFolderOnlyWhenItIsTheOwnersAlone) {
  TempDir runtime;
  const std::string private_runtime = (runtime.path() / "private").string();
  const std::string open_runtime = (runtime.path() / "open").string();
  ::mkdir(private_runtime.c_str(), 0700);
  ::mkdir(open_runtime.c_str(), 0755);
  ::chmod(open_runtime.c_str(), 0755);
  const auto home_socket = std::filesystem::path(::getenv("HOME")) /
                           "Library/Application Support/Zunt/ondrix-desktop-control.sock";
  // The runtime folder is used only when it is absolute, exists and is mode 0700; unset, empty,
  // open to others, relative or missing all fall back to the socket under HOME.
  const struct {
    std::optional<std::string> runtime;
    std::filesystem::path socket;
  } cases[] = {
      {private_runtime, std::filesystem::path(private_runtime) / "ondrix-desktop-control.sock"},
      {std::nullopt, home_socket},
      {"", home_socket},
      {open_runtime, home_socket},
      {"relative/runtime", home_socket},
      {(runtime.path() / "missing").string(), home_socket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("(unset)"));
    ScopedRuntimeDir scoped(c.runtime);
    const auto location = os::desktop_control_location();
    EXPECT_TRUE(location.ok()) << location.error;
    EXPECT_EQ(location.socket, c.socket);
  }
}

TEST(DesktopControlLocation, APathTooLongForASocketIsAnError) {
  ScopedRuntimeDir scoped(std::nullopt);
  const std::string home = ::getenv("HOME");
  ::setenv("HOME", ("/tmp/" + std::string(120, 'h')).c_str(), 1);
  // HOME is put back before the checks so a failing expectation cannot leave it changed for later
  // tests.
  const auto location = os::desktop_control_location();
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(location.ok());
  EXPECT_TRUE(location.socket.empty());
}

}  // namespace
