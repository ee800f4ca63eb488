/*
 * Tests Keychain, which keeps each service's items in one file inside Library/Application
 * Support/Keychains under the temporary home, beside a lock file. add_or_replace, copy_matching
 * and delete_item return a KeychainStatus, and file_for_service_for_testing exposes the path a
 * service maps to. The checks cover owner-only modes whatever the umask, and a separate file
 * inside the folder for any service name. They also cover exact-byte values, and item_not_found
 * kept apart from failed. A malformed file fails every call and is left unchanged.
 */
#include "os/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "common/temp_home.h"

namespace {

namespace fs = std::filesystem;
using os::KeychainStatus;
using ondrix::test::read_text;
using ondrix::test::TempHome;
using ondrix::test::write_text;
using namespace std::string_literals;

constexpr const char* kService = "ai.ondrix.zunt.macos";

fs::path keychain_folder(const TempHome& home) { return home.path() / "Library" / "Application Support" / "Keychains"; }

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the most permissive umask for its lifetime.
class OpenUmask {
 public:
  // umask returns the old mask, which is kept for the destructor to restore.
  OpenUmask() : previous_(::umask(0)) {}
  ~OpenUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(Keychain, ItemFileAndFolderAreOpenOnlyToTheirOwnerWhateverTheUmask) {
  TempHome home;
  {
    // With umask 0, nothing is masked away, so 0600 and 0700 afterwards show the modes are set
    // explicitly.
    OpenUmask open_umask;
    ASSERT_EQ(os::Keychain::add_or_replace(kService, "entitlement_jwt", "token-1"), KeychainStatus::success);
    // The second write replaces the first item's value in the existing file.
    ASSERT_EQ(os::Keychain::add_or_replace(kService, "entitlement_jwt", "token-2"), KeychainStatus::success);
  }
  auto file = os::Keychain::file_for_service_for_testing(kService);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path(), keychain_folder(home));
  EXPECT_EQ(mode_of(*file), 0600u);
  EXPECT_EQ(mode_of(keychain_folder(home)), 0700u);
  // Only the item file and its lock file: no temporary file is left behind,
  // and nothing in the folder is open to group or others.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(keychain_folder(home))) {
    names.insert(entry.path().filename().string());
    EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
  }
  // The directory holds only the .keychain item file and the .lock file, each named after the
  // service.
  EXPECT_EQ(names, (std::set<std::string>{"ai.ondrix.zunt.macos.keychain", "ai.ondrix.zunt.macos.lock"}));
}

TEST(Keychain, EveryServiceNameGetsItsOwnFileInsideTheKeychainFolder) {
  TempHome home;
  // Slashes, dot segments, an absolute path, the empty name, a backslash, non-ASCII bytes and an
  // embedded NUL must all stay inside the folder. Pairs such as "a/b" and "a%2Fb", or
  // "nul\0inside" and "nul", must not share a file.
  const std::vector<std::string> services = {
      "../../escaped", "/etc/passwd", "a/b", "a%2Fb", "..", ".", "", "back\\slash",
      "spaces and \xC3\xBCnicode", "nul\0inside"s, "nul"};
  for (const auto& service : services) {
    auto file = os::Keychain::file_for_service_for_testing(service);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), keychain_folder(home)) << service;
    EXPECT_EQ(os::Keychain::add_or_replace(service, "account", "value of " + service), KeychainStatus::success)
        << service;
  }
  for (const auto& service : services) {
    auto found = os::Keychain::copy_matching(service, "account");
    EXPECT_EQ(found.status, KeychainStatus::success) << service;
    EXPECT_EQ(found.data, "value of " + service);
  }
  size_t item_files = 0;
  // Scans the whole home. Any regular file outside the folder fails, and the count of .keychain
  // files must equal the number of services, so no two names collided.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(entry.path().parent_path(), keychain_folder(home)) << entry.path();
    if (entry.path().filename().string().ends_with(".keychain")) ++item_files;
  }
  EXPECT_EQ(item_files, services.size());
}

TEST(Keychain, ValuesAreKeptAsTheirExactBytes) {
  TempHome home;
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::string> values = {
      "", "\0"s, "a\0b"s, "x", "xy", "xyz", "\xFF\xFE", every_byte, std::string(100000, '\x80'),
  };
  for (const auto& value : values) {
    ASSERT_EQ(os::Keychain::add_or_replace(kService, "bytes", value), KeychainStatus::success);
    auto found = os::Keychain::copy_matching(kService, "bytes");
    EXPECT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.data, value) << "value of " << value.size() << " bytes";
  }
}

TEST(Keychain, MissingItemsAreReportedAsNotFoundAndReadingCreatesNothing) {
  TempHome home;
  EXPECT_EQ(os::Keychain::copy_matching(kService, "a").status, KeychainStatus::item_not_found);
  EXPECT_EQ(os::Keychain::delete_item(kService, "a"), KeychainStatus::item_not_found);
  // Neither reading nor deleting a missing item creates any folder.
  EXPECT_FALSE(fs::exists(home.path() / "Library"));

  ASSERT_EQ(os::Keychain::add_or_replace(kService, "a", "1"), KeychainStatus::success);
  EXPECT_EQ(os::Keychain::copy_matching(kService, "b").status, KeychainStatus::item_not_found);
  EXPECT_EQ(os::Keychain::delete_item(kService, "b"), KeychainStatus::item_not_found);
  EXPECT_EQ(os::Keychain::delete_item(kService, "a"), KeychainStatus::success);
  EXPECT_EQ(os::Keychain::copy_matching(kService, "a").status, KeychainStatus::item_not_found);
  EXPECT_EQ(os::Keychain::delete_item(kService, "a"), KeychainStatus::item_not_found);
}

// A regular file where the keychain folder belongs: a failure that no
// permission, root's included, can get past. It must not pass for "no item".
TEST(Keychain, UnreachableKeychainFolderFailsEveryOperation) {
  TempHome home;
  write_text(keychain_folder(home), "not a folder");
  EXPECT_EQ(os::Keychain::add_or_replace(kService, "a", "1"), KeychainStatus::failed);
  EXPECT_EQ(os::Keychain::copy_matching(kService, "a").status, KeychainStatus::failed);
  EXPECT_EQ(os::Keychain::delete_item(kService, "a"), KeychainStatus::failed);
}

TEST(Keychain, UnreadableItemFileFailsEveryOperationAndIsLeftAsItWas) {
  // Not JSON, a JSON array instead of an object, and an object whose value is not a string each
  // count as unreadable.
  const std::vector<std::string> contents = {
      "{not json",
      "[]",
      R"({"a": 5})",
  };
  for (const auto& text : contents) {
    TempHome home;
    auto file = *os::Keychain::file_for_service_for_testing(kService);
    write_text(file, text);
    EXPECT_EQ(os::Keychain::add_or_replace(kService, "b", "2"), KeychainStatus::failed) << text;
    EXPECT_EQ(os::Keychain::copy_matching(kService, "a").status, KeychainStatus::failed) << text;
    EXPECT_EQ(os::Keychain::delete_item(kService, "a"), KeychainStatus::failed) << text;
    // The failed add must not have rewritten the file.
    EXPECT_EQ(read_text(file), text);
  }
}

TEST(Keychain, ItemThatIsNotBase64FailsToCopyWithoutHarmingItsNeighbours) {
  TempHome home;
  // The bad entry fails only its own copy; the good one still decodes to "ok".
  write_text(*os::Keychain::file_for_service_for_testing(kService), R"({"bad": "not base64!", "good": "b2s="})");
  EXPECT_EQ(os::Keychain::copy_matching(kService, "bad").status, KeychainStatus::failed);
  auto good = os::Keychain::copy_matching(kService, "good");
  EXPECT_EQ(good.status, KeychainStatus::success);
  EXPECT_EQ(good.data, "ok");
}

TEST(Keychain, AccountNameThatIsNotUtf8IsRefusedAndOtherItemsStay) {
  TempHome home;
  ASSERT_EQ(os::Keychain::add_or_replace(kService, "a", "1"), KeychainStatus::success);
  // A non-UTF-8 account is refused with failed. The earlier item survives, and nothing is stored
  // under the refused name.
  EXPECT_EQ(os::Keychain::add_or_replace(kService, "\xFF\xFE", "2"), KeychainStatus::failed);
  EXPECT_EQ(os::Keychain::copy_matching(kService, "a").data, "1");
  EXPECT_EQ(os::Keychain::copy_matching(kService, "\xFF\xFE").status, KeychainStatus::item_not_found);
}

}  // namespace
