#pragma once
// The user's keychain of generic-password items: (service, account) -> bytes.
//
// Each service's items live in one file, "<service>.keychain", in the folder
// "Keychains" of the user's Application Support folder. The service name is
// percent-encoded into the file name, so no name can reach outside that
// folder. Files are mode 0600 in a 0700 folder and are only ever replaced
// whole, so a reader sees the items before a change or after it, never half.
// Changes hold an exclusive lock (flock on "<service>.lock" beside the file)
// from reading the items to writing them back, so writers in different
// processes, or on different threads, never lose each other's items.
//
// Every call may be made from any thread. Failures come back as statuses,
// told apart as the platform's keychain tells them apart, and are written
// once to standard error under "[Keychain]".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace os {

enum class KeychainStatus {
  success,
  item_not_found,
  failed,  // any other error: no home folder, unreadable or corrupt file, failed write
};

struct KeychainCopyResult {
  KeychainStatus status = KeychainStatus::failed;
  std::string data;  // the item's bytes when status is success
};

class Keychain {
 public:
  // Stores `data` as the item's value, creating the item when there is none.
  // The change is all or nothing: when it fails, the old value stays.
  static KeychainStatus add_or_replace(std::string_view service, std::string_view account,
                                       std::string_view data);

  static KeychainCopyResult copy_matching(std::string_view service, std::string_view account);

  static KeychainStatus delete_item(std::string_view service, std::string_view account);

  // For tests: the file that holds the service's items; nullopt without a
  // home folder.
  static std::optional<std::filesystem::path> file_for_service_for_testing(std::string_view service);
};

}  // namespace os
