/*
 * Checks how os::Bundle decides from an executable's path whether it lies in an application
 * bundle, and where that bundle's resources are. It also checks how
 * os::user_application_support_directory follows the HOME variable. A path counts as bundled when
 * the executable sits in Contents/MacOS under a folder ending in .app. The test binary itself must
 * come out bare, with an absolute path equal to os::executable_path().
 */
#include "os/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "os/paths.h"

namespace {

TEST(Bundle, ExecutableInsideAppContentsMacOSBelongsToTheApp) {
  auto bundle = os::Bundle::for_executable("/opt/x/Ondrix.app/Contents/MacOS/ondrix");
  ASSERT_TRUE(bundle.has_bundle());
  EXPECT_EQ(bundle.bundle_path(), "/opt/x/Ondrix.app");
  EXPECT_EQ(bundle.resource_path(), "/opt/x/Ondrix.app/Contents/Resources");
}

TEST(Bundle, BareExecutableHasNoBundle) {
  // Each path misses one part of the pattern: no .app folder, an executable directly in the .app,
  // Contents/MacOS with no .app above it, or bin in place of MacOS.
  for (const char* path : {"/usr/bin/ondrix", "/opt/Ondrix.app/ondrix", "/opt/x/Contents/MacOS/ondrix",
                           "/opt/Ondrix.app/Contents/bin/ondrix"}) {
    auto bundle = os::Bundle::for_executable(path);
    EXPECT_FALSE(bundle.has_bundle()) << path;
    EXPECT_TRUE(bundle.resource_path().empty()) << path;
  }
}

TEST(Bundle, TestBinaryIsBareAndKnowsItsOwnPath) {
  const auto& bundle = os::Bundle::main();
  EXPECT_FALSE(bundle.has_bundle());
  EXPECT_EQ(bundle.executable_path(), os::executable_path());
  EXPECT_TRUE(bundle.executable_path().is_absolute());
}

TEST(Paths, ApplicationSupportFollowsHome) {
  // HOME is saved and restored at the end because setenv changes it for the whole test process;
  // unset and empty both must give no directory.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(os::user_application_support_directory(), std::filesystem::path("/home/someone/Library/Application Support"));
  ::unsetenv("HOME");
  EXPECT_FALSE(os::user_application_support_directory().has_value());
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(os::user_application_support_directory().has_value());
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
