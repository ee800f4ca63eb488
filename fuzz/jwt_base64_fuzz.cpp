// Tokens and base64 text from the account service and the keychain.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/base64.h"
#include "support/entitlements_client.h"
#include "support/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)support::base64url_decode(text);
  if (const auto decoded = os::base64_decode(text)) {
    // Only canonical text decodes, so it encodes back to itself.
    if (os::base64_encode(*decoded) != text) __builtin_trap();
  }
  (void)zunt::mac::EntitlementsClient::parse_jwt_payload(text);
  return 0;
}
