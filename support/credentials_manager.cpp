/*
 * Stores, reads and removes named API keys in the keychain, opening a fresh keychain handle for
 * each call under one fixed service name.
 */
#include "support/credentials_manager.h"

#include "support/keychain_store.h"

namespace support {
namespace {

const char kService[] = "Zunt";

// The prefix sets these items apart from others under the same service; for example, the name
// "stt" becomes the account "Zunt:stt".
std::string account_for(const std::string& name) { return "Zunt:" + name; }

}  // namespace

void CredentialsManager::store_api_key(const std::string& name, const std::string& key) {
  zunt::mac::KeychainStore(kService).store(account_for(name), key);
}

std::string CredentialsManager::retrieve_api_key(const std::string& name) {
  return zunt::mac::KeychainStore(kService).retrieve(account_for(name));
}

void CredentialsManager::delete_api_key(const std::string& name) {
  zunt::mac::KeychainStore(kService).remove(account_for(name));
}

}  // namespace support
