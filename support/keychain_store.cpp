/*
 * Wraps the platform keychain calls for one service name, turning each returned status into a bool
 * or text.
 */
#include "support/keychain_store.h"

#include <utility>

#include "os/keychain.h"

namespace zunt::mac {

KeychainStore::KeychainStore(std::string service) : service(std::move(service)) {}

bool KeychainStore::store(const std::string& account, const std::string& value) {
  return os::Keychain::add_or_replace(service, account, value) == os::KeychainStatus::success;
}

std::string KeychainStore::retrieve(const std::string& account) const {
  auto found = os::Keychain::copy_matching(service, account);
  // Any status other than success, a missing item included, yields the empty text.
  if (found.status != os::KeychainStatus::success) return {};
  return std::move(found.data);
}

bool KeychainStore::remove(const std::string& account) {
  auto status = os::Keychain::delete_item(service, account);
  // An item already absent counts as removed, so removing twice still reports true.
  return status == os::KeychainStatus::success || status == os::KeychainStatus::item_not_found;
}

}  // namespace zunt::mac
