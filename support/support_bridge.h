#pragma once
// How the portable support layer (and the portable feature code built on
// it) reaches the account client without depending on the platform classes.
//
// The application controller registers its one client with
// `zunt::mac::initialize_support_bridge` once every member is built, and
// registers null before destroying it (after stopping its workers). Each
// forwarder below has the meaning, and the blocking behaviour, of the client
// operation of the same name; with no client registered it answers at once
// with no value, the empty string or nothing, and
// `refresh_entitlement_async` calls its callback with false.
//
// Any thread may call the forwarders. The bridge's lock is held only to copy
// the client pointer; the call itself runs outside it, so a long network
// call never holds up another forwarder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/usage_summary.h"

namespace zunt::mac {
class EntitlementsClient;

// Registers `client` (not owned); null unregisters.
void initialize_support_bridge(EntitlementsClient* client);
}  // namespace zunt::mac

namespace support {

// The decoded account session token.
struct EntitlementState {
  std::string jwt;  // the raw token
  int64_t exp = 0;  // the payload's `exp`, seconds since the Unix epoch; 0 when absent
};

std::optional<std::string> get_backend_url();
std::optional<std::string> get_accounts_url();
std::optional<std::string> get_commands_url();
std::optional<std::string> fetch_entitlement_jwt();
std::optional<UsageSummary> fetch_usage_summary();
std::string get_entitlement_jwt_cached();
std::string get_entitlement_jwt();
void set_entitlement_jwt(const std::string& jwt);
void refresh_entitlement_async(std::function<void(bool)> callback);

// Decodes the token's payload (the middle of its three dot-separated
// pieces, base64url JSON) and reads `exp`. No value for an empty token, a
// token of other than three pieces, a payload that does not decode or parse
// or is not an object, or an `exp` that is neither a number nor a boolean.
// The header and signature are not examined: tokens come only from the
// accounts service or the keychain. Needs no client.
std::optional<EntitlementState> parse_jwt_payload(const std::string& token);

}  // namespace support
