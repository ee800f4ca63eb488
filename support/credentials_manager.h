#pragma once
// API keys kept in the user's keychain under the service "Zunt", each as the
// account "Zunt:" followed by the key's name. Failures show only as the
// empty text from `retrieve_api_key`.

#include <string>

namespace support {

class CredentialsManager {
 public:
  static void store_api_key(const std::string& name, const std::string& key);
  static std::string retrieve_api_key(const std::string& name);
  static void delete_api_key(const std::string& name);
};

}  // namespace support
