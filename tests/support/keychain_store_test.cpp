/*
 * Tests KeychainStore, which keeps string values under a service and account pair, each test
 * inside a TempHome. It also tests how CredentialsManager uses the store for API keys. The cases
 * cover overwriting, binary values, separation between services, and removing absent items. They
 * also cover a store that fails part way and a keychain folder that cannot be reached.
 */
#include "support/keychain_store.h"

#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"
#include "common/temp_home.h"
#include "os/keychain.h"
#include "support/credentials_manager.h"

namespace {

using ondrix::test::ChildProcess;
using ondrix::test::TempHome;
using zunt::mac::KeychainStore;
using namespace std::string_literals;

constexpr const char* kService = "ai.ondrix.zunt.macos";
constexpr const char* kAccount = "entitlement_jwt";

TEST(KeychainStore, StoringTwiceKeepsTheSecondValue) {
  TempHome home;
  KeychainStore store(kService);
  ASSERT_TRUE(store.store(kAccount, "first"));
  ASSERT_TRUE(store.store(kAccount, "second"));
  EXPECT_EQ(store.retrieve(kAccount), "second");
}

TEST(KeychainStore, ValuesWithZeroBytesComeBackUnchanged) {
  TempHome home;
  KeychainStore store(kService);
  // The s literal keeps the embedded zero bytes; a plain C string would end at the first one.
  const std::string value = "\0head\0\xFF\0tail\0"s;
  ASSERT_TRUE(store.store(kAccount, value));
  EXPECT_EQ(store.retrieve(kAccount), value);
}

TEST(KeychainStore, SameAccountUnderTwoServicesNamesTwoItems) {
  TempHome home;
  KeychainStore ours(kService);
  KeychainStore theirs("ai.ondrix.other");
  ASSERT_TRUE(ours.store(kAccount, "ours"));
  ASSERT_TRUE(theirs.store(kAccount, "theirs"));
  EXPECT_EQ(ours.retrieve(kAccount), "ours");
  EXPECT_TRUE(theirs.remove(kAccount));
  // Removing "theirs" leaves "ours" intact, and a missing item retrieves as empty.
  EXPECT_EQ(theirs.retrieve(kAccount), "");
  EXPECT_EQ(ours.retrieve(kAccount), "ours");
}

TEST(KeychainStore, AccountNeverStoredRetrievesEmptyAndRemovesAsDone) {
  TempHome home;
  KeychainStore store(kService);
  EXPECT_EQ(store.retrieve("never-stored"), "");
  // Removing an absent account counts as success, and so does a second removal after a real one.
  EXPECT_TRUE(store.remove("never-stored"));
  ASSERT_TRUE(store.store(kAccount, "token"));
  EXPECT_TRUE(store.remove(kAccount));
  EXPECT_EQ(store.retrieve(kAccount), "");
  EXPECT_TRUE(store.remove(kAccount));
}

// The write of the new value fails part way (a file size limit, which root
// is held to as well); the token stored before must still be there.
TEST(KeychainStore, FailedStoreKeepsTheOldValue) {
  TempHome home;
  KeychainStore store(kService);
  ASSERT_TRUE(store.store(kAccount, "old-token"));
  // The child returns 0 when the oversized store fails. The size limit is set only in the child,
  // so the parent then reads back whatever the failed write left.
  ChildProcess child([&] {
    ondrix::test::limit_file_size(16 * 1024);
    return store.store(kAccount, std::string(64 * 1024, 'n')) ? 1 : 0;
  });
  ASSERT_EQ(child.wait(), 0) << "the oversized store should have failed";
  // The old value survives, so a store must not destroy the existing item before the new value is
  // fully written.
  EXPECT_EQ(store.retrieve(kAccount), "old-token");
}

// A regular file where the keychain folder belongs: nothing can be read or
// written, and a removal must not claim the item is gone.
TEST(KeychainStore, UnreachableKeychainFailsStoreAndRemove) {
  TempHome home;
  // This gives the service's file. Writing a plain file at its parent path takes the place of the
  // folder.
  auto file = os::Keychain::file_for_service_for_testing(kService);
  ASSERT_TRUE(file);
  ondrix::test::write_text(file->parent_path(), "not a folder");
  KeychainStore store(kService);
  EXPECT_FALSE(store.store(kAccount, "token"));
  EXPECT_EQ(store.retrieve(kAccount), "");
  // remove returns false here because the item cannot be shown to be gone, unlike the
  // absent-account case.
  EXPECT_FALSE(store.remove(kAccount));
}

TEST(CredentialsManager, KeepsApiKeysUnderTheZuntServiceAsPrefixedAccounts) {
  TempHome home;
  support::CredentialsManager::store_api_key("transcription", "sk-123");
  EXPECT_EQ(support::CredentialsManager::retrieve_api_key("transcription"), "sk-123");
  // CredentialsManager stores under the service "Zunt", with the account name prefixed by "Zunt:".
  EXPECT_EQ(KeychainStore("Zunt").retrieve("Zunt:transcription"), "sk-123");
  support::CredentialsManager::delete_api_key("transcription");
  EXPECT_EQ(support::CredentialsManager::retrieve_api_key("transcription"), "");
  EXPECT_EQ(KeychainStore("Zunt").retrieve("Zunt:transcription"), "");
}

}  // namespace
