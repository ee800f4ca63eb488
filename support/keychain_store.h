#pragma once
// Small secrets kept in the user's keychain as generic-password items of one
// service, keyed by account name.
//
// No operation throws or logs (the keychain reports its own failures); they
// show as false or the empty text, and an empty stored value cannot be told
// from a missing one. The store holds no lock and no cache: the keychain
// serialises access itself, so one store may be used from any thread.

#include <string>

namespace zunt::mac {

class KeychainStore {
 public:
  explicit KeychainStore(std::string service);

  // True when the item now holds `value`. The item is replaced in one step:
  // when the write fails, the value it held before is still there.
  bool store(const std::string& account, const std::string& value);

  // The stored bytes; empty when there is no item, the lookup fails or the
  // item is empty.
  std::string retrieve(const std::string& account) const;

  // True when the item is gone afterwards: deleted now, or there was none.
  bool remove(const std::string& account);

 private:
  std::string service;
};

}  // namespace zunt::mac
